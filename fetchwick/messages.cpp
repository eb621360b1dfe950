// Storage of the three message texts.
#include "messages.h"

#include <cstring>

#include "zq_util.h"

// Each buffer is zero-initialised as a global, so it reads as an empty string until
// set_message_text or load_messages fills it.
char g_msg_try[MESSAGE_TEXT_SIZE];
char g_msg_link_error[MESSAGE_TEXT_SIZE];
char g_msg_file_error[MESSAGE_TEXT_SIZE];

char *message_text(const char *key) {
    if (!key) return nullptr;
    if (strcmp(key, "MsgTry") == 0) return g_msg_try;
    if (strcmp(key, "MsgLinkError") == 0) return g_msg_link_error;
    if (strcmp(key, "MsgFileError") == 0) return g_msg_file_error;
    return nullptr;
}

// Unknown keys are detected through message_text returning null; a null text stores the empty
// string rather than failing.
int set_message_text(const char *key, const char *text) {
    char *buffer = message_text(key);
    if (!buffer) return 0;
    zq_str_copy(buffer, MESSAGE_TEXT_SIZE, text ? text : "");
    return 1;
}
