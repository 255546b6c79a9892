// A machine's backups, newest first, each with its difference from the one
// before; the full diff report is the backup job's content.
import { call, json } from './api.js';
import { el } from './dom.js';
import { count, fullTime, size } from './format.js';
import { t } from './i18n.js';
import { showText } from './dialogs.js';
import { submit } from './store.js';

const $ = (id) => document.getElementById(id);
let report = () => {};

const shownPaths = 50;

function diffList(label, paths) {
  if (!paths || !paths.length) return null;
  const items = paths.slice(0, shownPaths).map((p) => el('li', {}, el('code', { text: p })));
  if (paths.length > shownPaths) items.push(el('li', { text: `… ${count(paths.length - shownPaths)}` }));
  return el('div', { class: 'diff' }, el('strong', { text: `${label} (${count(paths.length)})` }), el('ul', {}, ...items));
}

function item(backup) {
  const created = fullTime(backup.created);
  const diff = backup.diff;
  const changes = diff ? [diffList(t('added'), diff.added), diffList(t('removed'), diff.removed),
                          diffList(t('changed'), diff.changed)].filter(Boolean) : [];
  return el('li', { class: 'backup panel' },
    el('h3', { text: created }),
    el('p', { text: `${t('backupLine', count(backup.files), size(backup.bytes))} · ${backup.folder}` }),
    ...(diff ? (changes.length ? changes : [el('p', { class: 'muted', text: t('noChange') })])
             : [el('p', { class: 'muted', text: t('firstBackup') })]),
    !diff ? null : el('button', { type: 'button', text: t('showDiff'), 'aria-label': `${t('showDiff')} ${created}`,
                   onclick: async () => {
                     try {
                       const response = await call('GET', `/api/jobs/${backup.job}/content`);
                       showText(`${t('showDiff')} ${created}`, await response.text());
                     } catch (error) { report(error.message, true); }
                   } }));
}

export async function renderBackups() {
  const name = $('backup-machine').value;
  if (!name) return;
  try {
    const list = await json('GET', `/api/machines/${encodeURIComponent(name)}/backups`);
    $('backups').replaceChildren(...list.map(item));
    $('backups-empty').hidden = list.length > 0;
  } catch (error) {
    report(error.message, true);
  }
}

export function setupBackups(reporter) {
  report = reporter;
  $('backup-machine').addEventListener('change', renderBackups);
  $('backup-now').addEventListener('click', async () => {
    try {
      const job = await submit({ machine: $('backup-machine').value, kind: 'backup' });
      report(t('submitted', job.id, job.machine));
    } catch (error) { report(error.message, true); }
  });
}

// A backup that ends redraws the list when it is the machine shown.
export function jobChanged(job) {
  if (job.kind === 'backup' && job.state === 'done' && job.machine === $('backup-machine').value) renderBackups();
}
