import { QueryClientProvider } from "@tanstack/react-query";
import { createRoot, type Root } from "react-dom/client";
import { appInfoQuery, createQueryClient, statusQuery } from "./data/queries";
import { PopoverView } from "./view/PopoverView";

// Mounts the popover into #root; a document without it gets nothing.
export function mountPage(doc: Document = document): Root | null {
  const element = doc.getElementById("root");
  if (!element) return null;
  const client = createQueryClient();
  // Asked for now, while React starts, rather than after its first render:
  // the view shows nothing until both have arrived.
  void client.prefetchQuery(statusQuery);
  void client.prefetchQuery(appInfoQuery);
  const root = createRoot(element);
  root.render(
    <QueryClientProvider client={client}>
      <PopoverView />
    </QueryClientProvider>,
  );
  return root;
}
