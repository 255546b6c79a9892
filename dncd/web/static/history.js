// Finished and running jobs in a table, filtered by machine and state; a
// failed job says why and what to check.
import { json } from './api.js';
import { el, setText, syncList } from './dom.js';
import { count, fullTime, when } from './format.js';
import { t } from './i18n.js';
import { jobs, putJob } from './store.js';
import { download, kindWord, resultText, stateWord } from './jobview.js';

const $ = (id) => document.getElementById(id);
const limit = 200;
let report = () => {};

function cell(label, ...children) { return el('td', { 'data-label': label }, ...children); }

function createRow() {
  return el('tr', {},
    cell('#', el('strong', { class: 'id' })), cell(t('machine')), cell(t('kind')), cell(t('remotePath'), el('code')),
    cell(t('bytes')), cell('SHA-256', el('code', { class: 'sha' })),
    cell(t('result'), el('div', {}, el('span', { class: 'badge' }), el('span', { class: 'text' }),
                         el('p', { class: 'advice' }), el('button', { type: 'button', class: 'download', text: t('download') }))),
    cell(t('started'), el('time')), cell(t('ended'), el('time')));
}

function updateRow(row, job) {
  const c = row.cells;
  row.className = `state-${job.state}`;
  setText(c[0].firstChild, `#${job.id}`);
  setText(c[1], job.machine);
  setText(c[2], kindWord(job));
  setText(c[3].firstChild, job.remote || job.name || '');
  setText(c[4], count(job.bytes || 0));
  setText(c[5].firstChild, job.sha256 || '');
  const [badge, text, advice, button] = c[6].firstChild.children;
  setText(badge, stateWord(job));
  badge.className = `badge ${job.state}`;
  const words = resultText(job);
  setText(text, words && words !== stateWord(job) ? ` ${words}` : '');
  setText(advice, job.result && job.result.advice ? t('checkThis', job.result.advice) : '');
  advice.hidden = !advice.textContent;
  button.hidden = !(job.kind === 'fetch' && job.state === 'done');
  button.onclick = () => download(job).catch((error) => report(error.message, true));
  button.setAttribute('aria-label', `${t('download')} #${job.id}`);
  for (const [i, iso] of [[7, job.started], [8, job.ended]]) {
    const time = c[i].firstChild;
    setText(time, when(iso));
    time.dateTime = iso || '';
    time.title = fullTime(iso);
  }
}

export function renderHistory() {
  const machine = $('history-machine').value;
  const state = $('history-state').value;
  const list = [...jobs.values()]
    .filter((job) => (!machine || job.machine === machine) && (!state || job.state === state))
    .sort((a, b) => b.id - a.id)
    .slice(0, limit);
  syncList($('history').tBodies[0], list, (job) => job.id, createRow, updateRow);
  $('history-empty').hidden = list.length > 0;
}

// The store holds what the event stream brought; a filter asks the service
// for its own page of older jobs too.
export async function loadHistory() {
  const query = new URLSearchParams({ limit: String(limit) });
  if ($('history-machine').value) query.set('machine', $('history-machine').value);
  if ($('history-state').value) query.set('state', $('history-state').value);
  try {
    for (const job of (await json('GET', `/api/jobs?${query}`)).reverse()) putJob(job);
  } catch (error) {
    report(error.message, true);
  }
  renderHistory();
}

export function setupHistory(reporter) {
  report = reporter;
  $('history-machine').addEventListener('change', loadHistory);
  $('history-state').addEventListener('change', loadHistory);
}

export function resetHistory() { $('history').tBodies[0].replaceChildren(); }
