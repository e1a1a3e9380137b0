import type { UpdateStatus } from "../data/types";

export interface UpdateBannerProps {
  update: UpdateStatus;
  installsAutomatically: boolean;
}

// Placeholder until the update banner lands: it draws nothing yet.
export function UpdateBanner(_props: UpdateBannerProps) {
  return null;
}
