// The update client's entry and its session controller.
#include "session.h"

#include <cstdio>
#include <cstring>

#include "choice_window.h"
#include "download_window.h"
#include "installer_check.h"
#include "main_window.h"
#include "messages.h"
#include "update_query.h"
#include "update_state.h"
#include "wait_screen.h"
#include "zq_file.h"
#include "zq_keyfile.h"
#include "zq_platform.h"
#include "zq_tablefile.h"
#include "zq_util.h"

// Slept only when a pass ends with the state still UPDATE_PENDING.
uint32_t g_startup_retry_pause_ms = 1000;

static const char kSkinSettings[] = "updpics\\fetchwick.ini";
static const char kUpdateSettings[] = "korva_update.ini";
static const char kInstaller[] = "update.exe";

// The first row whose first cell is key gives its second cell; no row leaves text empty.
static void load_message(ZQ_TABLEFILE *table, const char *key, char *text, int32_t size) {
    // Cleared first, so a missing file, row or cell leaves an empty message.
    text[0] = 0;
    if (!table->SelectRow(0)) return;
    for (int32_t row = 0;; row++) {
        // The first NextText on the row gives its key cell, the second the cell after it.
        if (strcmp(table->NextText(row), key) == 0) {
            zq_str_copy(text, (size_t)size, table->NextText(row));
            return;
        }
        // The scan ends at the first row that cannot be selected; an empty table already returned
        // above.
        if (!table->SelectRow(row + 1)) return;
    }
}

void load_messages() {
    ZQ_TABLEFILE table;
    // The Load result is not tested: when nothing loads, each load_message stops at its first
    // SelectRow and leaves its text empty.
    table.Load(kSkinSettings);
    load_message(&table, "MsgTry", g_msg_try, sizeof g_msg_try);
    load_message(&table, "MsgLinkError", g_msg_link_error, sizeof g_msg_link_error);
    load_message(&table, "MsgFileError", g_msg_file_error, sizeof g_msg_file_error);
    table.Release();
}

// Starts "exec" with the user's command line appended. The command must fit its
// 256-byte buffer whole: a cut command line would start something else.
static void start_exec(ZQ_KEYFILE *settings, char *exec, int32_t exec_size, const char *command_line) {
    settings->GetString("exec", exec, exec_size);
    settings->Release();
    if (!exec[0]) {
        zq_message_box(nullptr, "exec not found...korva_update.ini", "error", MB_OK);
        return;
    }
    char command[256];
    // For exec "game.exe" and command line "-w", n is 11 and the command is "game.exe -w"; n of
    // 256 or more means the text was cut, so nothing is started.
    int n = snprintf(command, sizeof command, "%s %s", exec, command_line);
    if (n < 0 || n >= (int)sizeof command) {
        zq_message_box(nullptr, "command line too long", "error", MB_OK);
        return;
    }
    zq_win_exec(command, SW_SHOW);
}

// Starts the verified copy of the installer, without arguments. 1 when the check passed.
static int start_installer(ZQ_KEYFILE *settings) {
    char verified[256];
    // On success verified names the checked private copy; the downloaded update.exe itself is
    // never started.
    if (!verify_installer(kInstaller, verified, sizeof verified)) {
        printf("update.exe: signature check failed\n");
        return 0;
    }
    settings->Release();
    char command[300];
    // Quoted so that a path with spaces stays one program name.
    snprintf(command, sizeof command, "\"%s\"", verified);
    zq_win_exec(command, SW_SHOW);
    return 1;
}

void run_update_session(const char *command_line) {
    ZQ_KEYFILE settings;  // pairs accumulate over the passes until released
    ZQ_KEYFILE web;
    int32_t port = 0;
    // Once a web settings fetch fails, later passes skip it; with the fetched file deleted, they
    // take port and server from the local settings.
    int web_fetch_enabled = 1;
    char server[20] = "";
    char exec[256] = "";
    char http[256] = "";

    for (;;) {
        if (!settings.Load(kUpdateSettings)) {
            zq_message_box(nullptr, "file not fond...korva_update.ini", "error", MB_OK);
            break;
        }
        settings.GetString("http", http, sizeof http);

        // A successful fetch falls to the next branch, which reads port and server from the
        // fetched file at the path named by "http".
        if (web_fetch_enabled && !fetch_web_settings(http)) {
            settings.GetInt("port", &port);
            settings.GetString("server", server, sizeof server);
            zq_file_delete(http);
            web_fetch_enabled = 0;
        } else if (web.Load(http)) {
            web.GetInt("port", &port);
            web.GetString("server", server, sizeof server);
            web.Release();
        } else {
            settings.GetInt("port", &port);
            settings.GetString("server", server, sizeof server);
        }

        // A query that returns 0 without moving the state leaves it PENDING, which below becomes a
        // paused retry.
        g_update_state.store(UPDATE_PENDING);
        if (query_update_server(server, port, &settings)) {
            if (g_update_state.load() == UPDATE_OFFERED) {
                // Without a window the offer cannot be shown: the user has not chosen it.
                int choice = main_window_ready() ? run_choice_window() : -1;
                if (choice == -1)
                    g_update_state.store(UPDATE_DECLINED);
                else
                    run_download_window(choice);
            } else {
                g_update_state.store(UPDATE_NO_OFFER);
            }
            // Only a query that returned 1 is ended here.
            end_update_query();
        }

        int32_t state = g_update_state.load();
        if (state == UPDATE_PENDING) {
            zq_sleep(g_startup_retry_pause_ms);
            continue;
        }
        // An installer that fails its check falls through to the retry box, like a cancelled or
        // stalled download.
        if (state == UPDATE_DOWNLOADED && start_installer(&settings)) break;
        if (state == UPDATE_DOWNLOADED || state == UPDATE_CANCELLED || state == UPDATE_STALLED ||
            state == UPDATE_UNREACHABLE) {
            // Retry starts a new pass; any other answer, and the states that skip the box, lead to
            // starting exec.
            if (zq_message_box(nullptr, g_msg_try, "Not Complete", MB_RETRYCANCEL) == IDRETRY) continue;
        }
        start_exec(&settings, exec, sizeof exec, command_line);
        break;
    }
    // Reached on every exit from the loop, whether or not a pass released them already.
    settings.Release();
    web.Release();
}

int fetchwick_main(const char *command_line) {
    load_messages();
    open_main_window();
    run_update_session(command_line);
    int exit_code = 0;
    ZQ_MSG msg;
    // Only one pending message is taken and its wParam becomes the exit code; with none waiting,
    // the code stays 0.
    if (zq_peek_message(&msg, PM_REMOVE)) {
        zq_translate_message(&msg);
        zq_dispatch_message(&msg);
        exit_code = (int)msg.wParam;
    }
    // Runs even when no window was opened.
    close_main_window();
    return exit_code;
}
