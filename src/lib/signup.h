#pragma once

// The sign-up for product news that the page submits: the form goes to the
// maker's usage service, and only an accepted sign-up is recorded as done.

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "controller/status.h"
#include "insights/insights.h"

namespace wl::lib {

inline constexpr char kSignUpFailed[] = "Could not sign up. Check your connection and try again.";

struct SignUpForm {
  std::string name;
  std::string email;
  std::string consent_text;
};

// The request body: name and e-mail without white space at either end
// (Unicode White_Space: U+00A0 and U+3000 go, U+200B stays); the consent
// wording untouched.
insights::SignupBody signup_body(const SignUpForm& form);

// Posts the form with `post` (the body's JSON in, the service's verdict
// out); on success returns what `mark_done` returns (the "set signup done"
// request), otherwise logs the reason and fails with kSignUpFailed. Blocks
// for the whole request: never call it on the UI thread or under a lock.
Result<controller::Status> sign_up(const SignUpForm& form,
                                   const std::function<Result<void>(std::string_view)>& post,
                                   const std::function<Result<controller::Status>()>& mark_done);

}  // namespace wl::lib
