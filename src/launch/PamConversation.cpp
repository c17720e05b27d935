/*
 * Builds the PAM conversation that answers prompts with one password held by the caller.
 * PasswordConversation stores the address of the caller's password pointer as the conversation's
 * data, and AnswerWithPassword reads that pointer anew on each call, so a pointer cleared after
 * authentication makes later prompts fail.
 */
#include "launch/PamConversation.h"

#include <cstdlib>
#include <cstring>

namespace {

// A reply may hold a copy of the password, so its text is zeroed before it is freed; unanswered
// slots are still null from calloc.
void FreeReplies(pam_response *AReplies, int ACount)
{
    for (int i = 0; i < ACount; ++i)
        if (AReplies[i].resp != nullptr) {
            explicit_bzero(AReplies[i].resp, strlen(AReplies[i].resp));
            free(AReplies[i].resp);
        }
    free(AReplies);
}

extern "C" int AnswerWithPassword(int ACount, const pam_message **AMessages, pam_response **AResponses,
                                  void *AData)
{
    const char *password = *static_cast<const char *const *>(AData);
    // A count outside 1 to PAM_MAX_NUM_MSG fails before anything is allocated.
    if (ACount <= 0 || ACount > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    auto *replies = static_cast<pam_response *>(calloc(size_t(ACount), sizeof(pam_response)));
    if (replies == nullptr)
        return PAM_BUF_ERR;
    int result = PAM_SUCCESS;
    // The loop stops at the first failure.
    for (int i = 0; i < ACount && result == PAM_SUCCESS; ++i) {
        switch (AMessages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            if (password == nullptr)
                result = PAM_CONV_ERR;
            else if ((replies[i].resp = strdup(password)) == nullptr)
                result = PAM_BUF_ERR;
            break;
        case PAM_ERROR_MSG:
        case PAM_TEXT_INFO:
            break;
        default:
            result = PAM_CONV_ERR;
        }
    }
    // On failure PAM gets no replies: any copies made so far are wiped and freed here.
    if (result != PAM_SUCCESS) {
        FreeReplies(replies, ACount);
        return result;
    }
    *AResponses = replies;
    return PAM_SUCCESS;
}

} // namespace

pam_conv PasswordConversation(const char *const *APassword)
{
    return {AnswerWithPassword, const_cast<char **>(APassword)};
}
