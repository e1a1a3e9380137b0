import { zodResolver } from "@hookform/resolvers/zod";
import { useMutation } from "@tanstack/react-query";
import { useState, type FormEvent } from "react";
import { useForm, type FieldErrors } from "react-hook-form";
import { errorText } from "../data/errorText";
import { signupMutation } from "../data/queries";
import { Button } from "../controls/Button";
import { Panel } from "../controls/Panel";
import { TextInput } from "../controls/TextInput";
import {
  CONSENT_LINE,
  CONSENT_TEXT,
  SIGNUP_INTRO,
  SUPPORT_EMAIL,
  signupSchema,
  type SignupFields,
  type SignupValues,
} from "./signup";
import { SettingRow } from "./SettingRow";

export interface AutoUpdate {
  checked: boolean;
  onChange: (checked: boolean) => void;
}

export interface SignupFormProps {
  autoUpdate: AutoUpdate | null;
  dismissLabel: string;
  onDismiss: () => void;
  onDone: () => void;
}

const FIELDS = ["name", "email", "consent"] as const;
type Field = (typeof FIELDS)[number];

const errorId = (field: Field) => `signup-${field}-error`;

function FieldMessage({ field, errors }: { field: Field; errors: FieldErrors<SignupFields> }) {
  const message = errors[field]?.message;
  if (message === undefined) return null;
  return (
    <p id={errorId(field)} role="alert" className="m-0 text-danger">
      {message}
    </p>
  );
}

// Nothing is checked before the first submit attempt; from then on each change
// of a field checks that field again, and leaving a field checks nothing.
export function SignupForm({ autoUpdate, dismissLabel, onDismiss, onDone }: SignupFormProps) {
  const { mutate, isPending } = useMutation(signupMutation);
  const [serverError, setServerError] = useState<string | null>(null);
  const { register, handleSubmit, setFocus, formState } = useForm<
    SignupFields,
    unknown,
    SignupValues
  >({
    resolver: zodResolver(signupSchema),
    defaultValues: { name: "", email: "", consent: false },
    mode: "onSubmit",
    reValidateMode: "onChange",
    shouldFocusError: false,
  });
  const { errors } = formState;

  const invalidProps = (field: Field) =>
    errors[field] ? { "aria-invalid": "true" as const, "aria-describedby": errorId(field) } : {};

  const send = (values: SignupValues) =>
    mutate(
      { name: values.name, email: values.email, consentText: CONSENT_TEXT },
      // Runs only while the form is still on screen, for the latest call.
      { onSuccess: onDone, onError: (failure) => setServerError(errorText(failure)) },
    );

  // Once now, and once more after the event that submitted has been handled,
  // which may still move the focus itself.
  const focusFirstFailure = (failed: FieldErrors<SignupFields>) => {
    const first = FIELDS.find((field) => failed[field]);
    if (first === undefined) return;
    setFocus(first);
    setTimeout(() => setFocus(first), 0);
  };

  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    // Enter in a field does not submit while the button is disabled either.
    if (isPending) return;
    setServerError(null);
    void handleSubmit(send, focusFirstFailure)(event);
  };

  return (
    <Panel
      as="form"
      aria-label="Product emails"
      noValidate
      onSubmit={onSubmit}
      className="flex flex-col gap-2"
    >
      <p className="m-0">{SIGNUP_INTRO}</p>
      <label className="flex flex-col gap-1">
        <span className="text-secondary">Name</span>
        <TextInput {...register("name")} autoComplete="name" {...invalidProps("name")} />
      </label>
      <FieldMessage field="name" errors={errors} />
      <label className="flex flex-col gap-1">
        <span className="text-secondary">Email</span>
        <TextInput
          {...register("email")}
          type="email"
          autoComplete="email"
          {...invalidProps("email")}
        />
      </label>
      <FieldMessage field="email" errors={errors} />
      <label className="flex items-start gap-2">
        <input
          {...register("consent")}
          type="checkbox"
          className="mt-[2px] shrink-0 accent-accent"
          {...invalidProps("consent")}
        />
        {CONSENT_LINE}
      </label>
      <FieldMessage field="consent" errors={errors} />
      <p className="m-0 text-[11px] text-secondary">
        {`Sent to Marrowby on its own, never with usage counts. To delete it, write to ${SUPPORT_EMAIL}.`}
      </p>
      {serverError !== null && (
        <p role="alert" className="m-0 text-danger">
          {serverError}
        </p>
      )}
      <div className="flex justify-end gap-2">
        <Button variant="ghost" type="button" onClick={onDismiss}>
          {dismissLabel}
        </Button>
        <Button variant="primary" type="submit" disabled={isPending}>
          Sign up
        </Button>
      </div>
      {autoUpdate !== null && (
        <div className="border-t border-separator pt-[6px]">
          <SettingRow
            label="Install updates automatically"
            hint="Off: Wakelantern asks before installing a new version."
            checked={autoUpdate.checked}
            onCheckedChange={autoUpdate.onChange}
          />
        </div>
      )}
    </Panel>
  );
}
