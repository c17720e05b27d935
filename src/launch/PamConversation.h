#pragma once

// The PAM conversation of a start with nobody at hand: the launch helper and the
// password check of the starter answer PAM alike. Plain C++, no Qt: the helper links
// nothing of the program.

#include <security/pam_appl.h>

// Every hidden prompt gets the password, messages are dropped, and any other question
// fails the conversation. *APassword is the NUL-terminated password, or null when there
// is none or no longer one (the caller wiped it): then a prompt fails too. The variable
// APassword points to must outlive the PAM transaction.
pam_conv PasswordConversation(const char *const *APassword);
