// Broken plug-in libraries for the host's loading tests, each built into the
// bin folder and copied as Lumbra.dll beside a copy of Lumbra.exe:
//   fixture_no_main.dll      exports nothing at all, so no "main"
//   fixture_null_effect.dll  "main" answers audioMasterVersion's question, then returns null
//   fixture_wrong_magic.dll  "main" returns an AEffect whose magic is byte-swapped
//   fixture_faulting.dll     a working instrument that faults on demand (fixture_faulting.cpp)
//   fixture_no_editor.dll    a working instrument without an editor, for the parameter panel:
//                            named parameters, two programs and a call log (see its source)
//   fixture_chunks.dll       a working instrument that keeps its state in a chunk, of a size
//                            and content the test sets, and troubled on demand (see its source)
// The wrong-magic AEffect must not be touched beyond its magic, nor the
// faulting one after its fault: they end the process with this exit code, so
// a host that calls them shows it in its exit code.
#pragma once

constexpr unsigned kFixtureTouchedExitCode = 77;
// What fixture_faulting.dll plays on outputs 0 and 1 until it faults.
constexpr float kFixtureLevel = 0.25f;
// The window class of fixture_faulting.dll's editor.
constexpr char kFixtureEditorClass[] = "LumbraFaultingFixtureEditor";
