// One job as the page shows it: "#ID", its state, progress, rate and time
// left while it runs, the result and what to check once it has ended, and the
// actions that apply (Cancel, Download, the content it produced).
import { call, json } from './api.js';
import { el, setText } from './dom.js';
import { showText } from './dialogs.js';
import { count, duration, percent, size } from './format.js';
import { t } from './i18n.js';
import { ended, putJob } from './store.js';
import { lastComponent } from './paths.js';

export const stateWord = (job) => t(`state_${job.state}`);
export const kindWord = (job) => t(`kind_${job.kind}`);

export function jobTitle(job, withMachine = true) {
  const what = job.remote || job.name || '';
  return [kindWord(job), withMachine ? job.machine : '', what].filter(Boolean).join(' ');
}

// How far a job got. A job that ended short counts the bytes it moved: the
// transfer's own count may be set full when it stops.
export function progressOf(job) {
  const p = job.progress || { done: 0, total: 0 };
  if (ended(job) && job.state !== 'done') return { done: Math.min(p.done, job.bytes || 0), total: p.total };
  return p;
}

// Progress text: "45 % · 1.2 kB/s · 12 s left".
export function progressText(job) {
  const p = progressOf(job);
  const parts = [];
  if (p.total > 0) parts.push(`${percent(p.done, p.total)} (${size(p.done)} / ${size(p.total)})`);
  if (job.state === 'running' && job.rate > 0) {
    parts.push(t('rate', size(job.rate)));
    if (p.total > p.done) parts.push(t('timeLeft', duration((p.total - p.done) / job.rate)));
  }
  return parts.join(' · ');
}

export function resultText(job) {
  if (!job.result) return '';
  return job.state === 'done' ? t('state_done') : job.result.text;
}

// The result in words beside the state's badge, unless it only repeats it.
function resultBesideState(job) {
  const words = resultText(job);
  return words === stateWord(job) || words === job.state ? '' : words;
}

export async function download(job) {
  const response = await call('GET', `/api/jobs/${job.id}/content`);
  const blob = await response.blob();
  const disposition = response.headers.get('Content-Disposition') || '';
  const named = /filename="([^"]+)"/.exec(disposition);
  const name = named ? named[1] : (job.name || lastComponent(job.remote || '') || `job-${job.id}`);
  const url = URL.createObjectURL(blob);
  const link = el('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function showContent(job, heading) {
  const response = await call('GET', `/api/jobs/${job.id}/content`);
  const type = response.headers.get('Content-Type') || '';
  if (type.includes('json')) {
    const listing = await response.json();
    showText(heading, (listing.entries || []).map((e) => `${e.directory ? '[DIR] ' : ''}${e.name}\t${e.directory ? '' : count(e.size)}`).join('\n'));
  } else {
    showText(heading, await response.text());
  }
}

export async function cancelJob(job, report) {
  try {
    putJob(await json('POST', `/api/jobs/${job.id}/cancel`));
    report(t('cancelled', job.id));
  } catch (error) {
    report(error.message, true);
  }
}

// Builds the element for a job; update() fills it.
export function createJobItem(job, report) {
  const id = `job-${job.id}`;
  const item = el('li', { class: 'job', id, 'aria-labelledby': `${id}-title` });
  const head = el('div', { class: 'job-head' },
    el('strong', { id: `${id}-title`, class: 'job-id', text: `#${job.id}` }),
    el('span', { class: 'job-what' }),
    el('span', { class: 'job-state badge' }));
  const bar = el('progress', { max: 1, value: 0, 'aria-label': t('progressOf', job.id) });
  const numbers = el('span', { class: 'job-progress' });
  const result = el('p', { class: 'job-result' });
  const advice = el('p', { class: 'job-advice' });
  const digest = el('p', { class: 'job-sha' }, el('span', { text: `${t('sha256')}: ` }), el('code', { class: 'sha' }),
                    el('span', { class: 'sha-check' }));
  const actions = el('div', { class: 'buttons' });
  const cancel = el('button', { type: 'button', class: 'cancel', text: t('cancel'),
                                onclick: () => cancelJob(item.job, report) });
  const fetchButton = el('button', { type: 'button', class: 'download', text: t('download'),
                                     onclick: () => download(item.job).catch((e) => report(e.message, true)) });
  const contentButton = el('button', { type: 'button', class: 'content',
                                       onclick: () => showContent(item.job, `#${item.job.id} ${contentButton.textContent}`)
                                         .catch((e) => report(e.message, true)) });
  actions.append(cancel, fetchButton, contentButton);
  item.append(head, el('div', { class: 'job-bar' }, bar, numbers), result, advice, digest, actions);
  return item;
}

const contentLabel = { dnc: 'showContent', backup: 'showDiff', list: 'showListing' };

export function updateJobItem(item, job) {
  item.job = job;
  const running = job.state === 'running' || job.state === 'queued';
  item.className = `job state-${job.state}`;
  setText(item.querySelector('.job-what'), jobTitle(job));
  setText(item.querySelector('.job-state'), stateWord(job));
  const bar = item.querySelector('progress');
  const p = progressOf(job);
  bar.parentElement.hidden = !(running || p.total > 0);
  if (p.total > 0) { bar.max = p.total; bar.value = p.done; } else if (job.state === 'queued') bar.removeAttribute('value');
  if (ended(job) && job.state === 'done') { bar.max = Math.max(1, p.total); bar.value = bar.max; }
  setText(item.querySelector('.job-progress'), progressText(job));
  setText(item.querySelector('.job-result'), resultBesideState(job));
  const advice = item.querySelector('.job-advice');
  setText(advice, job.result && job.result.advice ? t('checkThis', job.result.advice) : '');
  advice.hidden = !advice.textContent;
  const digest = item.querySelector('.job-sha');
  digest.hidden = !job.sha256;
  setText(item.querySelector('.sha'), job.sha256 || '');
  const expected = item.dataset.expectSha;
  setText(item.querySelector('.sha-check'),
          job.sha256 && expected ? ` (${job.sha256 === expected ? t('matchesFile') : t('differsFile', expected)})` : '');
  item.querySelector('.cancel').hidden = !running;
  item.querySelector('.download').hidden = !(job.kind === 'fetch' && job.state === 'done');
  const content = item.querySelector('.content');
  content.hidden = !(contentLabel[job.kind] && job.state === 'done') && !(job.kind === 'dnc' && ended(job));
  setText(content, t(contentLabel[job.kind] || 'showContent'));
}
