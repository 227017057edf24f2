// Richards: an operating-system task scheduler simulation with idle, worker, handler and
// device tasks passing packets (method calls, property access, linked lists).
const ID_IDLE = 1, ID_WORKER = 2, ID_HANDLER_A = 3, ID_HANDLER_B = 4, ID_DEVICE_A = 5, ID_DEVICE_B = 6;
const KIND_DEVICE = 0, KIND_WORK = 1;
const DATA_SIZE = 4;
const STATE_RUNNING = 0, STATE_RUNNABLE = 1, STATE_SUSPENDED = 2, STATE_HELD = 4;
const STATE_SUSPENDED_RUNNABLE = STATE_SUSPENDED | STATE_RUNNABLE;

class Packet {
  constructor(link, id, kind) { this.link = link; this.id = id; this.kind = kind; this.a1 = 0; this.a2 = [0, 0, 0, 0]; }
  addTo(queue) {
    this.link = null;
    if (queue === null) return this;
    let next = queue;
    let peek = next.link;
    while (peek !== null) { next = peek; peek = next.link; }
    next.link = this;
    return queue;
  }
}

class Tcb {
  constructor(link, id, priority, queue, task) {
    this.link = link; this.id = id; this.priority = priority; this.queue = queue; this.task = task;
    this.state = queue === null ? STATE_SUSPENDED : STATE_SUSPENDED_RUNNABLE;
  }
  heldOrSuspended() { return (this.state & STATE_HELD) !== 0 || this.state === STATE_SUSPENDED; }
  run() {
    let p = null;
    if (this.state === STATE_SUSPENDED_RUNNABLE) {
      p = this.queue;
      this.queue = p.link;
      this.state = this.queue === null ? STATE_RUNNING : STATE_RUNNABLE;
    }
    return this.task.run(p);
  }
  checkPriorityAdd(task, p) {
    if (this.queue === null) {
      this.queue = p;
      this.state = this.state | STATE_RUNNABLE;
      if (this.priority > task.priority) return this;
    } else {
      this.queue = p.addTo(this.queue);
    }
    return task;
  }
}

class Scheduler {
  constructor() { this.queueCount = 0; this.holdCount = 0; this.blocks = []; this.list = null; this.current = null; this.currentId = null; }
  addTask(id, priority, queue, task) {
    this.current = new Tcb(this.list, id, priority, queue, task);
    this.list = this.current;
    this.blocks[id] = this.current;
  }
  schedule() {
    let t = this.list;
    while (t !== null) {
      if (t.heldOrSuspended()) {
        t = t.link;
      } else {
        this.current = t;
        this.currentId = t.id;
        t = t.run();
      }
    }
  }
  release(id) {
    const t = this.blocks[id];
    t.state = t.state & ~STATE_HELD;
    if (t.priority > this.current.priority) return t;
    return this.current;
  }
  holdCurrent() {
    this.holdCount++;
    const t = this.current;
    t.state = t.state | STATE_HELD;
    return t.link;
  }
  suspendCurrent() {
    const t = this.current;
    t.state = t.state | STATE_SUSPENDED;
    return t;
  }
  queue(p) {
    const t = this.blocks[p.id];
    this.queueCount++;
    p.link = null;
    p.id = this.currentId;
    return t.checkPriorityAdd(this.current, p);
  }
}

class IdleTask {
  constructor(s, v1, count) { this.scheduler = s; this.v1 = v1; this.count = count; }
  run() {
    const s = this.scheduler;
    this.count--;
    if (this.count === 0) return s.holdCurrent();
    if ((this.v1 & 1) === 0) {
      this.v1 = this.v1 >> 1;
      return s.release(ID_DEVICE_A);
    }
    this.v1 = (this.v1 >> 1) ^ 0xD008;
    return s.release(ID_DEVICE_B);
  }
}

class DeviceTask {
  constructor(s) { this.scheduler = s; this.v1 = null; }
  run(p) {
    const s = this.scheduler;
    if (p === null) {
      const v = this.v1;
      if (v === null) return s.suspendCurrent();
      this.v1 = null;
      return s.queue(v);
    }
    this.v1 = p;
    return s.holdCurrent();
  }
}

class WorkerTask {
  constructor(s, v1, v2) { this.scheduler = s; this.v1 = v1; this.v2 = v2; }
  run(p) {
    const s = this.scheduler;
    if (p === null) return s.suspendCurrent();
    this.v1 = this.v1 === ID_HANDLER_A ? ID_HANDLER_B : ID_HANDLER_A;
    p.id = this.v1;
    p.a1 = 0;
    const a2 = p.a2;
    let v2 = this.v2;
    for (let i = 0; i < DATA_SIZE; i++) {
      v2++;
      if (v2 > 26) v2 = 1;
      a2[i] = v2;
    }
    this.v2 = v2;
    return s.queue(p);
  }
}

class HandlerTask {
  constructor(s) { this.scheduler = s; this.v1 = null; this.v2 = null; }
  run(p) {
    const s = this.scheduler;
    if (p !== null) {
      if (p.kind === KIND_WORK) this.v1 = p.addTo(this.v1); else this.v2 = p.addTo(this.v2);
    }
    const work = this.v1;
    if (work !== null) {
      const count = work.a1;
      if (count < DATA_SIZE) {
        const device = this.v2;
        if (device !== null) {
          this.v2 = device.link;
          device.a1 = work.a2[count];
          work.a1 = count + 1;
          return s.queue(device);
        }
      } else {
        this.v1 = work.link;
        return s.queue(work);
      }
    }
    return s.suspendCurrent();
  }
}

function runRichards(count) {
  const s = new Scheduler();
  s.addTask(ID_IDLE, 0, null, new IdleTask(s, 1, count));
  s.current.state = STATE_RUNNING;
  let q = new Packet(new Packet(null, ID_WORKER, KIND_WORK), ID_WORKER, KIND_WORK);
  s.addTask(ID_WORKER, 1000, q, new WorkerTask(s, ID_HANDLER_A, 0));
  q = new Packet(new Packet(new Packet(null, ID_DEVICE_A, KIND_DEVICE), ID_DEVICE_A, KIND_DEVICE), ID_DEVICE_A, KIND_DEVICE);
  s.addTask(ID_HANDLER_A, 2000, q, new HandlerTask(s));
  q = new Packet(new Packet(new Packet(null, ID_DEVICE_B, KIND_DEVICE), ID_DEVICE_B, KIND_DEVICE), ID_DEVICE_B, KIND_DEVICE);
  s.addTask(ID_HANDLER_B, 3000, q, new HandlerTask(s));
  s.addTask(ID_DEVICE_A, 4000, null, new DeviceTask(s));
  s.addTask(ID_DEVICE_B, 5000, null, new DeviceTask(s));
  s.schedule();
  return [s.queueCount, s.holdCount];
}

let queued = 0, held = 0;
for (let i = 0; i < 300; i++) {
  const [q, h] = runRichards(1000);
  queued += q; held += h;
}
console.log(queued, held);
