import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import type { AppInfo, Status } from "../data/types";
import { createQueryClient } from "../data/queries";
import { PopoverView } from "../view/PopoverView";
import { FakeShell, LINUX_APP_INFO, baseStatus, installFakeShell } from "./fakeShell";

// The page as it is mounted, against a fake shell installed first.
export function renderPage(shell: FakeShell = installFakeShell()) {
  const client = createQueryClient();
  const result = render(
    <QueryClientProvider client={client}>
      <PopoverView />
    </QueryClientProvider>,
  );
  return { shell, client, ...result };
}

// The page once the shell has answered its first two calls.
export async function renderReadyPage(
  status: Status = baseStatus(),
  appInfo: AppInfo = LINUX_APP_INFO,
) {
  const page = renderPage(installFakeShell(new FakeShell(status, appInfo)));
  const main = await screen.findByRole("main", { name: "Wakelantern" });
  return { ...page, main };
}
