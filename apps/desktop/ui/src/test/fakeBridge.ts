import type { ShellBridge } from "../lib/backend";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Handler = (args: Record<string, unknown>) => unknown;

// Stands in for the shell's injected bridge: records calls, answers from handlers, keeps a callback table.
export class FakeBridge implements ShellBridge {
  calls: RecordedCall[] = [];
  callbacks = new Map<number, (value: unknown) => void>();
  private handlers = new Map<string, Handler>();
  private nextCallback = 1;
  private nextListener = 100;
  listeners = new Map<number, { event: string; handler: number }>();

  constructor() {
    this.on("shell:event.listen", (args) => {
      const id = this.nextListener++;
      this.listeners.set(id, { event: args.event as string, handler: args.handler as number });
      return id;
    });
    this.on("shell:event.unlisten", (args) => {
      this.listeners.delete(args.eventId as number);
      return null;
    });
  }

  // A handler returns the reply, or throws the error text.
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  reply(cmd: string, value: unknown): this {
    return this.on(cmd, () => value);
  }

  fail(cmd: string, text: string): this {
    return this.on(cmd, () => {
      throw text;
    });
  }

  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
    // The real bridge serialises the arguments; copy them the same way.
    const sent = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
    this.calls.push({ cmd, args: sent });
    const handler = this.handlers.get(cmd);
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(handler(sent));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  transformCallback(fn: (value: unknown) => void): number {
    const id = this.nextCallback++;
    this.callbacks.set(id, fn);
    return id;
  }

  unregisterCallback(id: number): void {
    this.callbacks.delete(id);
  }

  // Delivers an event to every listener of that name, as the shell does.
  emit(event: string, payload: unknown): void {
    for (const [id, l] of this.listeners) {
      if (l.event !== event) continue;
      this.callbacks.get(l.handler)?.({ event, id, payload });
    }
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export function installFakeBridge(): FakeBridge {
  const bridge = new FakeBridge();
  window.__ORVANE__ = bridge;
  return bridge;
}
