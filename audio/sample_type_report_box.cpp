/*
 * Polls for a noted channel, which is marked told before the box opens, so a nested call doesn't
 * repeat it.
 */
#include "audio/sample_type_report_box.h"

#include <windows.h>

#include "app/host_context.h"
#include "app/platform_seam.h"
#include "audio/sample_type_report.h"

void showSampleTypeReport(HostContext& host)
{
    char text[256];
    if (takeSampleTypeReport(host, text, sizeof text))
        platform.messageBox(nullptr, text, kSampleTypeReportCaption, MB_OK);
}
