export function ErrorLine({ message }: { message: string | null }) {
  if (message === null) return null;
  return (
    <p
      role="alert"
      className="mt-[10px] mb-0 rounded-[7px] bg-danger-bg px-[9px] py-[7px] text-xs text-danger"
    >
      {message}
    </p>
  );
}
