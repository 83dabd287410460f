// The page's side of the host contract. Every message is one JSON object:
//   request  {"id":N,"cmd":"name","args":{...}}
//   answer   {"id":N,"ok":VALUE} or {"id":N,"err":"text"}, in the order the commands finish
//   event    {"event":"state-updated","payload":VALUE}, pushed only to a window that listens to it
// Event subscriptions go through the host as "plugin:event|listen" with {"event":name}, answered with a
// numeric listener id, and end with "plugin:event|unlisten" with {"event":name,"eventId":id}. The host pushes
// each event once per window that holds at least one listener for it; the page hands it to every local handler.
// `inbound`, when given, sees every answer's value and every event's payload first, in the order they
// arrived, whether or not anything waits for them.

export interface TransportHandlers {
  message(value: unknown): void;
  closed(reason: string): void;
}

export interface Transport {
  start(handlers: TransportHandlers): void;
  send(text: string): void;
}

type Pending = { resolve(value: unknown): void; reject(error: string): void };
type Handler = (payload: unknown) => void;

export class Bridge {
  private next_id = 1;
  private pending = new Map<number, Pending>();
  private handlers = new Map<string, Set<Handler>>();
  private closed_reason: string | null = null;
  private loss_handlers = new Set<(reason: string) => void>();

  constructor(
    private readonly transport: Transport,
    private readonly inbound: (value: unknown) => void = () => {},
  ) {
    transport.start({
      message: (value) => this.receive(value),
      closed: (reason) => this.close(reason),
    });
  }

  invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    if (this.closed_reason !== null) return Promise.reject(this.closed_reason);
    const id = this.next_id++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.transport.send(JSON.stringify({ id, cmd, args }));
    });
  }

  async listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
    const local = handler as Handler;
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(local);
    let event_id: number;
    try {
      event_id = await this.invoke<number>("plugin:event|listen", { event });
    } catch (error) {
      set.delete(local);
      throw error;
    }
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      set.delete(local);
      this.invoke("plugin:event|unlisten", { event, eventId: event_id }).catch(() => {});
    };
  }

  // Calls `handler` once with the reason when the link to the program closes (at once when it already has);
  // answers the function that stops it.
  on_closed(handler: (reason: string) => void): () => void {
    if (this.closed_reason !== null) {
      handler(this.closed_reason);
      return () => {};
    }
    this.loss_handlers.add(handler);
    return () => this.loss_handlers.delete(handler);
  }

  private receive(value: unknown): void {
    if (typeof value === "string") {
      try {
        value = JSON.parse(value);
      } catch {
        return;
      }
    }
    if (typeof value !== "object" || value === null) return;
    const message = value as Record<string, unknown>;
    if (typeof message.id === "number") {
      if ("ok" in message) this.inbound(message.ok);
      const call = this.pending.get(message.id);
      if (!call) return;
      this.pending.delete(message.id);
      if ("err" in message) call.reject(String(message.err));
      else call.resolve(message.ok);
    } else if (typeof message.event === "string") {
      this.inbound(message.payload);
      const set = this.handlers.get(message.event);
      if (!set) return;
      for (const handler of [...set]) handler(message.payload);
    }
  }

  private close(reason: string): void {
    if (this.closed_reason !== null) return;
    this.closed_reason = reason;
    const calls = [...this.pending.values()];
    this.pending.clear();
    for (const call of calls) call.reject(reason);
    const handlers = [...this.loss_handlers];
    this.loss_handlers.clear();
    for (const handler of handlers) handler(reason);
  }
}
