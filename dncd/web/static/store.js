// What the page knows of the service: machines and jobs by key, kept current
// by the event stream, and the callbacks that redraw when they change.
import { json } from './api.js';

export const machines = new Map();
export const jobs = new Map();
const listeners = { machine: [], job: [] };
const endWaiters = new Map();

export const ended = (job) => ['done', 'failed', 'cancelled', 'interrupted'].includes(job.state);

export function listen(kind, callback) { listeners[kind].push(callback); }

export function putMachine(machine) {
  machines.set(machine.name, machine);
  for (const callback of listeners.machine) callback(machine);
}

export function putJob(job) {
  const known = jobs.get(job.id);
  // Events and answers can cross: an ended job never goes back to running.
  if (known && ended(known) && !ended(job)) return;
  jobs.set(job.id, job);
  for (const callback of listeners.job) callback(job);
  if (ended(job) && endWaiters.has(job.id)) {
    for (const resolve of endWaiters.get(job.id)) resolve(job);
    endWaiters.delete(job.id);
  }
}

// Resolves with the job once it has ended, however the page learns it.
export function jobEnd(id) {
  const known = jobs.get(id);
  if (known && ended(known)) return Promise.resolve(known);
  return new Promise((resolve) => {
    if (!endWaiters.has(id)) endWaiters.set(id, []);
    endWaiters.get(id).push(resolve);
  });
}

// Catches up after (re)connecting: events missed while away are not replayed.
export async function reloadJobs() {
  const list = await json('GET', '/api/jobs?limit=200');
  for (const job of list.reverse()) putJob(job);
  for (const id of [...endWaiters.keys()]) {
    if (!jobs.has(id)) putJob(await json('GET', `/api/jobs/${id}`));
  }
}

export async function submit(body) {
  const job = await json('POST', '/api/jobs', body);
  putJob(job);
  return job;
}
