// A machine's storage: each folder is read by a `list` job; from the listing
// a folder is entered, a file fetched (and downloaded) or deleted.
import { json } from './api.js';
import { el, setText } from './dom.js';
import { count, size } from './format.js';
import { t } from './i18n.js';
import { parentFolder } from './paths.js';
import { jobEnd, submit } from './store.js';
import { deleteFile, fetchAndDownload, makeFolder, removeFolder } from './forms.js';
import { resultText } from './jobview.js';

const $ = (id) => document.getElementById(id);
let folder = '\\';
let reading = 0;
let report = () => {};

const machine = () => $('storage-machine').value;

function row(entry) {
  const path = folder + entry.name;
  const actions = el('td', { class: 'buttons' });
  const name = entry.directory
    ? el('button', { type: 'button', class: 'linklike', 'aria-label': t('enter', entry.name), text: `${entry.name}\\`,
                     onclick: () => read(`${path}\\`) })
    : el('span', { text: entry.name });
  if (entry.directory) {
    actions.append(el('button', { type: 'button', text: t('deleteDir'), 'aria-label': t('deleteDirItem', entry.name),
                                  onclick: async () => { if (await ended(removeFolder(machine(), path))) read(folder); } }));
  } else {
    actions.append(
      el('button', { type: 'button', text: t('fetch'), 'aria-label': t('fetchItem', entry.name),
                     onclick: () => fetchAndDownload(machine(), path) }),
      el('button', { type: 'button', text: t('deleteFile'), 'aria-label': t('deleteItem', entry.name),
                     onclick: async () => { if (await ended(deleteFile(machine(), path))) read(folder); } }));
  }
  return el('tr', {}, el('td', {}, name), el('td', { class: 'num', text: entry.directory ? t('dir') : size(entry.size),
                                                     title: entry.directory ? '' : count(entry.size) }), actions);
}

// Waits for a job the user asked for; true when it ended done.
async function ended(queued) {
  const job = await queued;
  if (!job) return false;
  const end = await jobEnd(job.id);
  if (end.state !== 'done') report(`#${end.id} ${resultText(end)}`, true);
  return end.state === 'done';
}

export async function read(path) {
  const name = machine();
  if (!name) return;
  const mine = ++reading;
  setText($('storage-state'), t('listing', name));
  try {
    const job = await submit({ machine: name, kind: 'list', remote: path });
    const end = await jobEnd(job.id);
    if (mine !== reading) return;
    if (end.state !== 'done') {
      setText($('storage-state'), t('listFailed', resultText(end) + (end.result && end.result.advice ? ` — ${end.result.advice}` : '')));
      return;
    }
    const listing = await json('GET', `/api/jobs/${end.id}/content`);
    if (mine !== reading) return;
    folder = listing.path || path;
    setText($('storage-path'), folder);
    $('storage').tBodies[0].replaceChildren(...(listing.entries || []).map(row));
    setText($('storage-state'), t('listed', count((listing.entries || []).length)));
  } catch (error) {
    if (mine === reading) setText($('storage-state'), t('listFailed', error.message));
  }
}

export function setupStorage(reporter) {
  report = reporter;
  $('storage-root').addEventListener('click', () => read('\\'));
  $('storage-up').addEventListener('click', () => { if (folder !== '\\') read(parentFolder(folder)); });
  $('storage-mkdir').addEventListener('click', async () => { if (await ended(makeFolder(machine(), folder))) read(folder); });
  $('storage-machine').addEventListener('change', () => {
    folder = '\\';
    setText($('storage-path'), folder);
    $('storage').tBodies[0].replaceChildren();
    read(folder);
  });
}
