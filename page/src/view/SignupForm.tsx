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

// Placeholder until the sign-up form lands: it draws nothing yet.
export function SignupForm(_props: SignupFormProps) {
  return null;
}
