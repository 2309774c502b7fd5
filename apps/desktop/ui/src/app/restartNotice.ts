import { toastStore } from "./toast";

// The shell loads the interface again with ?restarted=<why> after the window's web process ended.
const REASONS: Record<string, string> = {
  crashed: "The window's web process crashed.",
  memory: "The window's web process exceeded its memory limit.",
  ended: "The window's web process was ended.",
};

export const RESTART_NOTICE_TITLE = "The interface was reloaded";

// Says once what happened: the parameter leaves the address, so reloading the page says nothing more.
export function showRestartNotice(location: Location = window.location, history: History = window.history): boolean {
  const params = new URLSearchParams(location.search);
  const why = params.get("restarted");
  if (why === null) return false;
  params.delete("restarted");
  const search = params.toString();
  history.replaceState(history.state, "", `${location.pathname}${search ? `?${search}` : ""}${location.hash}`);
  const reason = Object.hasOwn(REASONS, why) ? REASONS[why] : "The window's web process ended.";
  toastStore.addToast({
    title: RESTART_NOTICE_TITLE,
    description: `${reason} Your sites, suggestions and running jobs are unaffected.`,
    variant: "destructive",
  });
  return true;
}
