import * as z from "zod/mini";

export const SIGNUP_INTRO =
  "Get product updates and help from Marrowby. Optional. We email you only about Wakelantern " +
  "and you can unsubscribe anytime.";
export const CONSENT_LINE = "Email me product updates and help about Wakelantern.";
// What the user agreed to, sent with every sign-up.
export const CONSENT_TEXT = `${SIGNUP_INTRO} ${CONSENT_LINE}`;
export const SUPPORT_EMAIL = "support@marrowby.app";

// Characters are code points: a letter or emoji outside the Basic
// Multilingual Plane is one character, not the two UTF-16 units of `length`.
export function codePoints(text: string): number {
  let count = 0;
  for (const _ of text) count++;
  return count;
}

// Local part: pieces of [A-Za-z0-9_'+-] joined by single dots, not ending in
// an apostrophe. Domain: labels that begin with a letter or digit, each
// followed by a dot, then a top-level label of two or more letters.
// Every repeated piece is closed by a character its own class cannot hold
// (a dot or the at sign), so there is only one way to match any prefix and
// a failing match backtracks a bounded amount per character: the time stays
// linear in the length of the text, whatever it holds.
export const ADDRESS_RULE =
  /^[A-Za-z0-9_'+-]+(?:\.[A-Za-z0-9_'+-]+)*(?<!')@(?:[A-Za-z0-9][A-Za-z0-9-]*\.)+[A-Za-z]{2,}$/;

// Each field shows the first rule it fails; `abort` keeps later rules from
// running, so the address rule only ever sees a text of at most 254
// characters.
export const signupSchema = z.object({
  name: z.string().check(
    z.trim(),
    z.refine((name) => name.length > 0, { message: "Enter your name.", abort: true }),
    z.refine((name) => codePoints(name) <= 100, { message: "Use 100 characters or fewer." }),
  ),
  email: z.string().check(
    z.trim(),
    z.refine((email) => codePoints(email) <= 254, {
      message: "Use 254 characters or fewer.",
      abort: true,
    }),
    z.refine((email) => ADDRESS_RULE.test(email), { message: "Enter a valid email address." }),
  ),
  consent: z
    .boolean()
    .check(z.refine((consent) => consent, { message: "Tick the box to sign up." })),
});

export type SignupFields = z.input<typeof signupSchema>;
export type SignupValues = z.output<typeof signupSchema>;
