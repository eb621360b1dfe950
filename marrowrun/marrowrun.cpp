// The launcher: one command from its settings file, started as it stands.
#include "marrowrun.h"

#include <cstdio>
#include <cstring>

#include "zq_keyfile.h"
#include "zq_platform.h"
#include "zq_util.h"

namespace {
const char kSettingsPath[] = "unreg\\marrowrun.ini";
const int kCommandSize = 256;
const int kValueSize = 1024;  // any value a settings line can hold
}  // namespace

int run_marrowrun() {
    ZQ_KEYFILE settings;
    if (!settings.Load(kSettingsPath)) {
        zq_message_box(nullptr, "file not fond...marrowrun.ini", "error", MB_OK);
    } else {
        // A command that does not fit the command buffer is refused whole: cutting it
        // could start a different command than the one written.
        char value[kValueSize];
        char command[kCommandSize];
        int have = settings.GetString("exec", value, sizeof value);
        settings.Release();
        if (!have) {
            printf("marrowrun: no \"exec\" in %s, nothing started\n", kSettingsPath);
        } else if (strlen(value) >= sizeof command) {
            printf("marrowrun: \"exec\" longer than %d bytes, nothing started\n", kCommandSize - 1);
        } else {
            zq_str_copy(command, sizeof command, value);
            zq_win_exec(command, SW_SHOW);
        }
    }

    int exit_code = 0;
    ZQ_MSG msg = {};
    if (zq_peek_message(&msg, PM_REMOVE)) {
        zq_translate_message(&msg);
        zq_dispatch_message(&msg);
        exit_code = (int)msg.wParam;
    }
    return exit_code;
}
