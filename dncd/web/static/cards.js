// One card per machine: name, link, online or not and since when, the
// abnormal state in words, the running job with its progress, and the queue.
import { json } from './api.js';
import { el, setText, syncList } from './dom.js';
import { when, fullTime, count } from './format.js';
import { t } from './i18n.js';
import { jobs, machines, putJob } from './store.js';
import { jobTitle, progressText } from './jobview.js';

const cards = document.getElementById('cards');
const asked = new Set();

function createCard(machine) {
  const id = `card-${machine.name}`;
  return el('li', { class: 'card', 'aria-labelledby': `${id}-name` },
    el('div', { class: 'card-head' },
      el('h3', { id: `${id}-name`, class: 'card-name', text: machine.name }),
      el('span', { class: 'badge online-state', role: 'status' })),
    el('p', { class: 'card-line' }),
    el('p', { class: 'card-since' }),
    el('p', { class: 'card-abnormal' }),
    el('div', { class: 'card-job' },
      el('p', { class: 'card-job-title' }),
      el('progress', { max: 1, value: 0 }),
      el('p', { class: 'card-job-progress' })),
    el('p', { class: 'card-queue' }),
    el('div', { class: 'buttons' },
      el('button', { type: 'button', text: t('storage'), 'aria-label': t('storageOf', machine.name),
                     onclick: () => openFor('tab-storage', 'storage-machine', machine.name) }),
      el('button', { type: 'button', text: t('backups'), 'aria-label': t('backupsOf', machine.name),
                     onclick: () => openFor('tab-backups', 'backup-machine', machine.name) })));
}

// A card's buttons open another tab for their machine.
function openFor(tab, select, name) {
  const choice = document.getElementById(select);
  choice.value = name;
  choice.dispatchEvent(new Event('change'));
  document.getElementById(tab).click();
}

function abnormalWords(state) {
  if (state.abnormal_code === null || state.abnormal_code === undefined || state.abnormal_code === 0) return '';
  return state.abnormal_text ? t('abnormal', state.abnormal_text) : t('abnormalCode', state.abnormal_code);
}

function updateCard(card, machine) {
  const state = machine.state || {};
  const badge = card.querySelector('.online-state');
  const word = state.online === true ? 'online' : state.online === false ? 'offline' : 'unknownState';
  setText(badge, t(word));
  badge.className = `badge online-state ${word}`;
  card.classList.toggle('is-offline', state.online === false);
  // Machines on one serial line differ by their device ID.
  setText(card.querySelector('.card-line'), [machine.line || '', t('deviceId', machine.device_id),
                                             machine.backup_at ? t('backupAt', machine.backup_at) : '']
    .filter(Boolean).join(' · '));
  const since = card.querySelector('.card-since');
  setText(since, [state.since ? t('since', when(state.since)) : '', state.checked ? t('lastChecked', when(state.checked)) : '']
    .filter(Boolean).join(' · '));
  since.title = state.since ? fullTime(state.since) : '';
  const abnormal = card.querySelector('.card-abnormal');
  setText(abnormal, abnormalWords(state));
  abnormal.hidden = !abnormal.textContent;
  const running = machine.job ? jobs.get(machine.job) : null;
  if (machine.job && !running && !asked.has(machine.job)) {
    asked.add(machine.job);
    json('GET', `/api/jobs/${machine.job}`).then(putJob).catch(() => {});
  }
  const jobBox = card.querySelector('.card-job');
  const title = card.querySelector('.card-job-title');
  const bar = jobBox.querySelector('progress');
  if (running && running.state === 'running') {
    setText(title, t('running', `#${running.id} ${jobTitle(running, false)}`));
    const p = running.progress || { done: 0, total: 0 };
    bar.hidden = false;
    bar.setAttribute('aria-label', t('progressOf', running.id));
    if (p.total > 0) { bar.max = p.total; bar.value = p.done; } else bar.removeAttribute('value');
    setText(card.querySelector('.card-job-progress'), progressText(running));
  } else {
    setText(title, t('noJob'));
    bar.hidden = true;
    setText(card.querySelector('.card-job-progress'), '');
  }
  setText(card.querySelector('.card-queue'), t('queued', count(machine.queued || 0)));
}

export function renderCards() {
  const list = [...machines.values()].sort((a, b) => a.name.localeCompare(b.name));
  syncList(cards, list, (m) => m.name, createCard, updateCard);
  document.getElementById('no-machines').hidden = list.length > 0;
}

// A job's progress redraws only the card of its machine.
export function jobChanged(job) {
  const machine = machines.get(job.machine);
  if (!machine) return;
  if (job.state === 'running' && machine.job !== job.id) machines.set(job.machine, { ...machine, job: job.id });
  if (job.state !== 'running' && machine.job === job.id) machines.set(job.machine, { ...machine, job: null });
  const card = [...cards.children].find((c) => c.dataset.key === job.machine);
  if (card) updateCard(card, machines.get(job.machine));
}

export function resetCards() { cards.replaceChildren(); }
