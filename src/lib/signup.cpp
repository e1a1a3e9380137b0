/*
 * Trims the form's name and e-mail into the request body, posts its JSON through the caller's
 * `post`, and runs `mark_done` only after that post succeeds, returning its result.
 */
#include "lib/signup.h"

#include "common/log.h"
#include "common/utf8.h"

namespace wl::lib {

insights::SignupBody signup_body(const SignUpForm& form) {
  return {std::string(utf8::trim_white_space(form.name)),
          std::string(utf8::trim_white_space(form.email)), form.consent_text};
}

Result<controller::Status> sign_up(const SignUpForm& form,
                                   const std::function<Result<void>(std::string_view)>& post,
                                   const std::function<Result<controller::Status>()>& mark_done) {
  // A failed post is logged with the service's own reason, but the caller only sees the fixed
  // kSignUpFailed text, and `mark_done` never runs.
  if (auto sent = post(json::encode(signup_body(form))); !sent) {
    log::info("wakelantern_lib", "Sign-up failed: " + sent.error());
    return fail(kSignUpFailed);
  }
  return mark_done();
}

}  // namespace wl::lib
