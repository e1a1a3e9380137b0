import { describe, expect, test } from "vitest";
import { ADDRESS_RULE, codePoints, signupSchema } from "./signup";

const VALID = { name: "Ada", email: "ada@example.org", consent: true };

// The first message of each failing field, as the form shows them.
function messages(values: Partial<typeof VALID>): Record<string, string> {
  const result = signupSchema.safeParse({ ...VALID, ...values });
  const found: Record<string, string> = {};
  for (const issue of result.success ? [] : result.error.issues) {
    const field = String(issue.path[0]);
    found[field] ??= issue.message;
  }
  return found;
}

const emoji = "😀"; // outside the Basic Multilingual Plane: two UTF-16 units
const local = (n: number) => "a".repeat(n);
// An address of exactly n characters.
const address = (n: number) => `${local(n - "@example.org".length)}@example.org`;

describe("the rules, first failure per field", () => {
  test.each<[string, Partial<typeof VALID>, Record<string, string>]>([
    ["all valid", {}, {}],
    ["an empty name", { name: "" }, { name: "Enter your name." }],
    ["a name of spaces", { name: " \t\u00a0\u2028\ufeff " }, { name: "Enter your name." }],
    ["100 characters with spaces around", { name: ` ${local(100)} ` }, {}],
    ["101 characters", { name: local(101) }, { name: "Use 100 characters or fewer." }],
    ["100 emoji (200 UTF-16 units)", { name: emoji.repeat(100) }, {}],
    ["101 emoji", { name: emoji.repeat(101) }, { name: "Use 100 characters or fewer." }],
    // A flag is two code points, so 50 of them make 100 characters.
    ["50 flags", { name: "🇩🇪".repeat(50) }, {}],
    ["51 flags", { name: "🇩🇪".repeat(51) }, { name: "Use 100 characters or fewer." }],
    ["an empty address", { email: "" }, { email: "Enter a valid email address." }],
    ["a 254-character address", { email: address(254) }, {}],
    ["a 254-character address with spaces around", { email: `  ${address(254)}\n` }, {}],
    ["a 255-character address", { email: address(255) }, { email: "Use 254 characters or fewer." }],
    // Too long and malformed: only the first rule's message.
    [
      "255 characters of junk",
      { email: "@".repeat(255) },
      { email: "Use 254 characters or fewer." },
    ],
    ["consent unticked", { consent: false }, { consent: "Tick the box to sign up." }],
    [
      "everything wrong",
      { name: "", email: "no", consent: false },
      {
        name: "Enter your name.",
        email: "Enter a valid email address.",
        consent: "Tick the box to sign up.",
      },
    ],
  ])("%s", (_name, values, expected) => {
    expect(messages(values)).toEqual(expected);
  });

  test("values come out trimmed, inner spaces and letter case kept", () => {
    const result = signupSchema.parse({
      name: "  Ada  Lovelace \n",
      email: " Ada@Example.ORG ",
      consent: true,
    });
    expect(result).toEqual({ name: "Ada  Lovelace", email: "Ada@Example.ORG", consent: true });
  });
});

describe("the address rule", () => {
  test.each([
    "a@b.co",
    "A.B@EXAMPLE.ORG",
    "first.last+tag@mail.example.com",
    "o'neil@example.ie",
    "'quoted@example.org",
    "it's.me@example.org",
    "under_score-dash@sub-domain.example.org",
    "x@label-.example.org",
    "x@1st.example.org",
  ])("accepts %s", (email) => {
    expect(ADDRESS_RULE.test(email)).toBe(true);
  });

  test.each([
    "plain",
    "a@b",
    "two@@example.org",
    "a@b@example.org",
    "end'@example.org",
    ".start@example.org",
    "end.@example.org",
    "two..dots@example.org",
    "a@nodot",
    "a@example.c",
    "a@example.c0m",
    "a@example.co-",
    "a@-label.example.org",
    "a@example..org",
    "a@example.org.",
    "a@.example.org",
    "spa ce@example.org",
    '"q"@example.org',
    "a@[127.0.0.1]",
    "a@127.0.0.1",
    "ünï@example.org",
    "a@exämple.org",
    "a!b@example.org",
    "a@example.org\n",
  ])("refuses %j", (email) => {
    expect(ADDRESS_RULE.test(email)).toBe(false);
  });
});

test.each([
  ["", 0],
  ["abc", 3],
  [emoji, 1],
  ["🇩🇪", 2],
  ["👍🏽", 2],
  ["é", 1],
])("codePoints(%j) is %i", (text, count) => {
  expect(codePoints(text)).toBe(count);
});
