import { currentBridge } from './shell';

let nextDetachedId = 1;

/**
 * A stream of messages from the core for one call. Pass the channel as an argument
 * value; the core sends on it until it is dropped. Messages are handed to `onmessage`
 * in the order the core sent them; those that arrive before a handler is set wait for
 * it rather than being lost.
 */
export class Channel<T = unknown> {
  readonly id: number;
  private handler: ((msg: T) => void) | null = null;
  private backlog: T[] = [];
  private dropped = false;

  constructor(onmessage?: (msg: T) => void) {
    const bridge = currentBridge();
    // Outside the shell a channel still gets an id, but nothing will ever arrive.
    this.id = bridge ? bridge.openChannel((m) => this.deliver(m as T)) : nextDetachedId++;
    if (onmessage) this.onmessage = onmessage;
  }

  get onmessage(): ((msg: T) => void) | null {
    return this.handler;
  }

  set onmessage(handler: ((msg: T) => void) | null) {
    this.handler = handler;
    if (!handler) return;
    while (this.backlog.length > 0 && this.handler === handler && !this.dropped) {
      this.call(handler, this.backlog.shift() as T);
    }
  }

  /** Stops delivery and tells the core, whose next send on this channel fails. */
  drop(): void {
    if (this.dropped) return;
    this.dropped = true;
    this.backlog = [];
    currentBridge()?.dropChannel(this.id);
  }

  /** How a channel travels as an argument value. */
  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }

  private deliver(msg: T): void {
    if (this.dropped) return;
    if (this.handler && this.backlog.length === 0) this.call(this.handler, msg);
    else this.backlog.push(msg);
  }

  private call(handler: (msg: T) => void, msg: T): void {
    try {
      handler(msg);
    } catch (e) {
      console.warn(`[Orvex] handler of channel ${this.id} failed: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
}
