import { useMemo, useSyncExternalStore } from "react";
import { errorText } from "../lib/errorText";

export type ToastVariant = "success" | "warning" | "destructive";

export interface Toast {
  id: string;
  title: string;
  description?: string;
  variant: ToastVariant;
}

// A short success goes by itself after a few seconds; a toast that carries a reason (a warning, a failure, or a
// success long enough to tell more than that it went well) stays until the user closes it, however long reading
// it takes.
export const TOAST_LIFETIME_MS = 5_000;
export const SHORT_TOAST_WORDS = 20;

function wordCount(text: string | undefined): number {
  return text?.split(/\s+/).filter(Boolean).length ?? 0;
}

// How long a toast is shown before it goes by itself; null: until it is closed.
export function toastLifetime(toast: Omit<Toast, "id">): number | null {
  if (toast.variant !== "success") return null;
  return wordCount(toast.title) + wordCount(toast.description) <= SHORT_TOAST_WORDS ? TOAST_LIFETIME_MS : null;
}

type Listener = () => void;

function createToastStore() {
  let toasts: Toast[] = [];
  const listeners = new Set<Listener>();
  const notify = () => listeners.forEach((l) => l());

  const removeToast = (id: string) => {
    const next = toasts.filter((t) => t.id !== id);
    if (next.length === toasts.length) return;
    toasts = next;
    notify();
  };

  const addToast = (toast: Omit<Toast, "id">): string => {
    const id = Math.random().toString(36).slice(2, 11);
    toasts = [...toasts, { ...toast, id }];
    notify();
    // Removal by id: closing by hand first and the timer firing later do not conflict.
    const lifetime = toastLifetime(toast);
    if (lifetime !== null) setTimeout(() => removeToast(id), lifetime);
    return id;
  };

  return {
    get toasts() {
      return toasts;
    },
    addToast,
    removeToast,
    subscribe(listener: Listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export const toastStore = createToastStore();

export function useToasts(): Toast[] {
  return useSyncExternalStore(
    toastStore.subscribe,
    () => toastStore.toasts,
    () => toastStore.toasts,
  );
}

export interface ToastApi {
  success(title: string, description?: string): void;
  // Something went through but needs the user's eye (suggestions withdrawn, items that could not be checked).
  warning(title: string, description?: string): void;
  error(title: string, description?: string): void;
}

const toastApi: ToastApi = {
  success: (title, description) => {
    toastStore.addToast({ title, description, variant: "success" });
  },
  warning: (title, description) => {
    toastStore.addToast({ title, description, variant: "warning" });
  },
  error: (title, description) => {
    toastStore.addToast({ title, description, variant: "destructive" });
  },
};

export function useToast(): ToastApi {
  return useMemo(() => toastApi, []);
}

// The one error path of a command the user ran: its title over the backend's text, unchanged.
export function failureToast(toast: ToastApi, title: string): (reason: unknown) => void {
  return (reason) => toast.error(title, errorText(reason));
}
