// Broken plug-in libraries for the host's loading tests, each built into the
// bin folder and copied as Lumbra.dll beside a copy of Lumbra.exe:
//   fixture_no_main.dll      exports nothing at all, so no "main"
//   fixture_null_effect.dll  "main" answers audioMasterVersion's question, then returns null
//   fixture_wrong_magic.dll  "main" returns an AEffect whose magic is byte-swapped
// and one that works but has no editor, for the parameter panel:
//   fixture_no_editor.dll    named parameters, two programs and a call log (see its source)
// The wrong-magic AEffect must not be touched beyond its magic: its dispatcher
// and process functions end the process with this exit code, so a host that
// calls them shows it in its exit code.
#pragma once

constexpr unsigned kFixtureTouchedExitCode = 77;
