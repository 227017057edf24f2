# Richards: an operating-system task scheduler simulation with idle, worker, handler and
# device tasks passing packets (method calls, attribute access, linked lists).
ID_IDLE, ID_WORKER, ID_HANDLER_A, ID_HANDLER_B, ID_DEVICE_A, ID_DEVICE_B = 1, 2, 3, 4, 5, 6
KIND_DEVICE, KIND_WORK = 0, 1
DATA_SIZE = 4
STATE_RUNNING, STATE_RUNNABLE, STATE_SUSPENDED, STATE_HELD = 0, 1, 2, 4
STATE_SUSPENDED_RUNNABLE = STATE_SUSPENDED | STATE_RUNNABLE


class Packet:
    def __init__(self, link, id, kind):
        self.link, self.id, self.kind, self.a1, self.a2 = link, id, kind, 0, [0, 0, 0, 0]

    def add_to(self, queue):
        self.link = None
        if queue is None:
            return self
        nxt = queue
        peek = nxt.link
        while peek is not None:
            nxt = peek
            peek = nxt.link
        nxt.link = self
        return queue


class Tcb:
    def __init__(self, link, id, priority, queue, task):
        self.link, self.id, self.priority, self.queue, self.task = link, id, priority, queue, task
        self.state = STATE_SUSPENDED if queue is None else STATE_SUSPENDED_RUNNABLE

    def held_or_suspended(self):
        return self.state & STATE_HELD != 0 or self.state == STATE_SUSPENDED

    def run(self):
        p = None
        if self.state == STATE_SUSPENDED_RUNNABLE:
            p = self.queue
            self.queue = p.link
            self.state = STATE_RUNNING if self.queue is None else STATE_RUNNABLE
        return self.task.run(p)

    def check_priority_add(self, task, p):
        if self.queue is None:
            self.queue = p
            self.state = self.state | STATE_RUNNABLE
            if self.priority > task.priority:
                return self
        else:
            self.queue = p.add_to(self.queue)
        return task


class Scheduler:
    def __init__(self):
        self.queue_count, self.hold_count, self.blocks = 0, 0, {}
        self.list = self.current = self.current_id = None

    def add_task(self, id, priority, queue, task):
        self.current = Tcb(self.list, id, priority, queue, task)
        self.list = self.current
        self.blocks[id] = self.current

    def schedule(self):
        t = self.list
        while t is not None:
            if t.held_or_suspended():
                t = t.link
            else:
                self.current = t
                self.current_id = t.id
                t = t.run()

    def release(self, id):
        t = self.blocks[id]
        t.state = t.state & ~STATE_HELD
        if t.priority > self.current.priority:
            return t
        return self.current

    def hold_current(self):
        self.hold_count += 1
        t = self.current
        t.state = t.state | STATE_HELD
        return t.link

    def suspend_current(self):
        t = self.current
        t.state = t.state | STATE_SUSPENDED
        return t

    def queue(self, p):
        t = self.blocks[p.id]
        self.queue_count += 1
        p.link = None
        p.id = self.current_id
        return t.check_priority_add(self.current, p)


class IdleTask:
    def __init__(self, s, v1, count):
        self.scheduler, self.v1, self.count = s, v1, count

    def run(self, p):
        s = self.scheduler
        self.count -= 1
        if self.count == 0:
            return s.hold_current()
        if self.v1 & 1 == 0:
            self.v1 = self.v1 >> 1
            return s.release(ID_DEVICE_A)
        self.v1 = (self.v1 >> 1) ^ 0xD008
        return s.release(ID_DEVICE_B)


class DeviceTask:
    def __init__(self, s):
        self.scheduler, self.v1 = s, None

    def run(self, p):
        s = self.scheduler
        if p is None:
            v = self.v1
            if v is None:
                return s.suspend_current()
            self.v1 = None
            return s.queue(v)
        self.v1 = p
        return s.hold_current()


class WorkerTask:
    def __init__(self, s, v1, v2):
        self.scheduler, self.v1, self.v2 = s, v1, v2

    def run(self, p):
        s = self.scheduler
        if p is None:
            return s.suspend_current()
        self.v1 = ID_HANDLER_B if self.v1 == ID_HANDLER_A else ID_HANDLER_A
        p.id = self.v1
        p.a1 = 0
        a2, v2 = p.a2, self.v2
        for i in range(DATA_SIZE):
            v2 += 1
            if v2 > 26:
                v2 = 1
            a2[i] = v2
        self.v2 = v2
        return s.queue(p)


class HandlerTask:
    def __init__(self, s):
        self.scheduler, self.v1, self.v2 = s, None, None

    def run(self, p):
        s = self.scheduler
        if p is not None:
            if p.kind == KIND_WORK:
                self.v1 = p.add_to(self.v1)
            else:
                self.v2 = p.add_to(self.v2)
        work = self.v1
        if work is not None:
            count = work.a1
            if count < DATA_SIZE:
                device = self.v2
                if device is not None:
                    self.v2 = device.link
                    device.a1 = work.a2[count]
                    work.a1 = count + 1
                    return s.queue(device)
            else:
                self.v1 = work.link
                return s.queue(work)
        return s.suspend_current()


def run_richards(count):
    s = Scheduler()
    s.add_task(ID_IDLE, 0, None, IdleTask(s, 1, count))
    s.current.state = STATE_RUNNING
    q = Packet(Packet(None, ID_WORKER, KIND_WORK), ID_WORKER, KIND_WORK)
    s.add_task(ID_WORKER, 1000, q, WorkerTask(s, ID_HANDLER_A, 0))
    q = Packet(Packet(Packet(None, ID_DEVICE_A, KIND_DEVICE), ID_DEVICE_A, KIND_DEVICE), ID_DEVICE_A, KIND_DEVICE)
    s.add_task(ID_HANDLER_A, 2000, q, HandlerTask(s))
    q = Packet(Packet(Packet(None, ID_DEVICE_B, KIND_DEVICE), ID_DEVICE_B, KIND_DEVICE), ID_DEVICE_B, KIND_DEVICE)
    s.add_task(ID_HANDLER_B, 3000, q, HandlerTask(s))
    s.add_task(ID_DEVICE_A, 4000, None, DeviceTask(s))
    s.add_task(ID_DEVICE_B, 5000, None, DeviceTask(s))
    s.schedule()
    return s.queue_count, s.hold_count


queued = held = 0
for _ in range(300):
    q, h = run_richards(1000)
    queued, held = queued + q, held + h
print(queued, held)
