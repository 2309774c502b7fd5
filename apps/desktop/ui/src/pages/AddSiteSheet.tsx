import { useState, type FormEvent } from "react";
import { useMutation } from "@tanstack/react-query";
import {
  Button,
  Input,
  Sheet,
  SheetBody,
  SheetContent,
  SheetDescription,
  SheetFooter,
  SheetHeader,
  SheetTitle,
} from "../components/ui";
import { add_site, test_wp_connection } from "../lib/backend";
import { mergeClassNames } from "../lib/classNames";
import { errorText } from "../lib/errorText";
import type { AddSiteRequest, ConnectionTestResult } from "../lib/types";
import { failureToast, useToast } from "../app/toast";

export interface AddSiteSheetProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSuccess: () => void;
}

interface TestResult {
  success: boolean;
  message: string;
}

const EMPTY_FORM: AddSiteRequest = { name: "", url: "", username: "", app_password: "" };

function testOutcome(reply: ConnectionTestResult | undefined, failed: boolean, error: unknown): TestResult | null {
  if (failed) return { success: false, message: errorText(error) };
  if (!reply) return null;
  return reply.success ? { success: true, message: `Connected as ${reply.user_name ?? ""}` } : { success: false, message: reply.error || "Failed" };
}

// Stays mounted while the Sites page is shown, so closing keeps the entries and the last test result.
export function AddSiteSheet({ open, onOpenChange, onSuccess }: AddSiteSheetProps) {
  const toast = useToast();
  const [form, setForm] = useState<AddSiteRequest>(EMPTY_FORM);

  // The last test's outcome shows inside the panel, never as a toast.
  const connectionTest = useMutation({
    mutationFn: (request: AddSiteRequest) => test_wp_connection(request.url, request.username, request.app_password),
  });
  const testResult = testOutcome(connectionTest.data, connectionTest.isError, connectionTest.error);
  const addition = useMutation({
    mutationFn: (request: AddSiteRequest) => add_site(request),
    onSuccess: () => {
      onSuccess();
      onOpenChange(false);
      setForm(EMPTY_FORM);
      connectionTest.reset();
    },
    onError: failureToast(toast, "Failed"),
  });

  const set = (field: keyof AddSiteRequest) => (e: { target: { value: string } }) =>
    setForm((f) => ({ ...f, [field]: e.target.value }));

  const testing = connectionTest.isPending;
  const adding = addition.isPending;
  const canTest = !testing && form.url !== "" && form.username !== "" && form.app_password !== "";
  const canAdd = !adding && form.name !== "" && form.url !== "" && form.username !== "" && form.app_password !== "";

  const testConnection = () => connectionTest.mutate(form);

  const submit = (e: FormEvent<HTMLFormElement>) => {
    e.preventDefault();
    if (!canAdd) return;
    addition.mutate(form);
  };

  return (
    <Sheet open={open} onOpenChange={onOpenChange}>
      <SheetContent onClose={() => onOpenChange(false)}>
        <form onSubmit={submit} className="flex min-h-0 flex-1 flex-col" data-testid="add-site-form">
          <SheetHeader>
            <SheetTitle>Add WordPress Site</SheetTitle>
            <SheetDescription>Connect using application passwords</SheetDescription>
          </SheetHeader>
          <SheetBody className="space-y-4">
            <Input label="Site Name" placeholder="My Blog" value={form.name} onChange={set("name")} required />
            <Input
              label="Site URL"
              type="url"
              placeholder="https://example.com"
              value={form.url}
              onChange={set("url")}
              required
            />
            <Input label="Username" placeholder="admin" value={form.username} onChange={set("username")} required />
            <Input
              label="App Password"
              type="password"
              placeholder="xxxx xxxx xxxx xxxx"
              value={form.app_password}
              onChange={set("app_password")}
              required
            />
            <Instructions />
            {testResult && (
              <div
                data-testid="test-result"
                data-success={testResult.success}
                className={mergeClassNames(
                  "break-words rounded-md border p-3 text-xs",
                  testResult.success ? "border-green-200 bg-green-50 text-green-700" : "border-red-200 bg-red-50 text-red-700",
                )}
              >
                {testResult.message}
              </div>
            )}
          </SheetBody>
          <SheetFooter>
            <Button type="button" variant="outline" onClick={testConnection} disabled={!canTest} loading={testing}>
              Test Connection
            </Button>
            <Button type="submit" disabled={!canAdd} loading={adding}>
              Add Site
            </Button>
          </SheetFooter>
        </form>
      </SheetContent>
    </Sheet>
  );
}

function Instructions() {
  return (
    <div className="space-y-2 rounded-md border bg-muted/40 p-3 text-xs">
      <p className="font-medium">How to create an Application Password:</p>
      <ol className="list-decimal space-y-1 pl-4 text-muted-foreground">
        <li>Log in to your WordPress admin dashboard</li>
        <li>
          Go to <em>Users → Profile</em>
        </li>
        <li>
          Scroll down to <em>Application Passwords</em>
        </li>
        <li>Enter "Orvane" as the application name</li>
        <li>
          Click <em>Add New Application Password</em>
        </li>
        <li>Copy the generated password (shown only once)</li>
      </ol>
      <p className="border-t pt-2 text-muted-foreground">
        Application passwords are separate from your login password and can be revoked anytime.
      </p>
    </div>
  );
}
