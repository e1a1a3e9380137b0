import { QueryClientProvider } from "@tanstack/react-query";
import { createRoot, type Root } from "react-dom/client";
import { createQueryClient } from "./data/queries";
import { PopoverView } from "./view/PopoverView";

// Mounts the popover into #root; a document without it gets nothing.
export function mountPage(doc: Document = document): Root | null {
  const element = doc.getElementById("root");
  if (!element) return null;
  const root = createRoot(element);
  root.render(
    <QueryClientProvider client={createQueryClient()}>
      <PopoverView />
    </QueryClientProvider>,
  );
  return root;
}
