// messages.h - the three message texts of the skin settings file.
//
// "MsgTry" is the body of the retry box, "MsgLinkError" is written to standard output
// when the link to the update server is lost, "MsgFileError" prefixes the line written
// when a download stalls. Each holds at most 63 bytes and is empty until loaded. They
// are filled once at start, before the network worker runs, and only read afterwards.
#ifndef FETCHWICK_MESSAGES_H
#define FETCHWICK_MESSAGES_H

#include <cstdint>

#define MESSAGE_TEXT_SIZE 64

extern char g_msg_try[MESSAGE_TEXT_SIZE];
extern char g_msg_link_error[MESSAGE_TEXT_SIZE];
extern char g_msg_file_error[MESSAGE_TEXT_SIZE];

// The buffer of a key ("MsgTry", "MsgLinkError", "MsgFileError"), or null for any other.
char *message_text(const char *key);

// Stores text (cut to 63 bytes) under key; 0 for an unknown key.
int set_message_text(const char *key, const char *text);

#endif
