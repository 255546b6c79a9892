// The page's start: sign-in, the tabs, the live event stream and the
// redraws it drives.
import { ApiError, dropToken, followEvents, json, keepToken, token, tokenAccepted, whenRefused } from './api.js';
import { fillMachineChoices, syncList } from './dom.js';
import { applyWords, language, switchLanguage, t } from './i18n.js';
import { jobs, listen, machines, putJob, putMachine, reloadJobs } from './store.js';
import { jobChanged as cardJobChanged, renderCards, resetCards } from './cards.js';
import { createJobItem, updateJobItem } from './jobview.js';
import { sentDigests, setupForms } from './forms.js';
import { machinesChanged as dncMachinesChanged, setupDnc } from './dnc.js';
import { loadHistory, renderHistory, resetHistory, setupHistory } from './history.js';
import { read as readStorage, setupStorage } from './storage.js';
import { jobChanged as backupJobChanged, renderBackups, setupBackups } from './backups.js';

const $ = (id) => document.getElementById(id);
const recentCount = 30;
let stopEvents = null;

function report(message, isError = false) {
  const notice = $('notice');
  notice.textContent = message;
  notice.classList.toggle('error', isError);
  notice.setAttribute('role', isError ? 'alert' : 'status');
}

// While the stream is away what the page shows may be old: it is dimmed.
function setLinkState(word, good) {
  const state = $('link-state');
  state.textContent = word;
  state.classList.toggle('good', good);
  $('app').classList.toggle('stale', !good && !$('app').hidden);
}

// ---- tabs: arrow keys move between them, as a tab list does ----
const tabs = [...document.querySelectorAll('[role=tab]')];
function choose(tab, focus = false) {
  for (const other of tabs) {
    const selected = other === tab;
    other.setAttribute('aria-selected', String(selected));
    other.tabIndex = selected ? 0 : -1;
    $(other.getAttribute('aria-controls')).hidden = !selected;
  }
  if (focus) tab.focus();
  if (tab.id === 'tab-history') loadHistory();
  if (tab.id === 'tab-backups') renderBackups();
  if (tab.id === 'tab-storage' && !$('storage').tBodies[0].rows.length && !$('storage-state').textContent) {
    readStorage('\\');
  }
}
for (const tab of tabs) {
  tab.addEventListener('click', () => choose(tab));
  tab.addEventListener('keydown', (event) => {
    const i = tabs.indexOf(tab);
    const next = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: tabs.length - 1 }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    choose(tabs[(next + tabs.length) % tabs.length], true);
  });
}

// ---- recent jobs ----
function renderRecent() {
  const list = [...jobs.values()].sort((a, b) => b.id - a.id).slice(0, recentCount);
  syncList($('recent'), list, (job) => job.id, (job) => createJobItem(job, report), (item, job) => {
    const expected = sentDigests.get(job.id);
    if (expected) item.dataset.expectSha = expected;
    updateJobItem(item, job);
  });
}

listen('machine', () => {
  renderCards();
  const names = [...machines.keys()].sort();
  fillMachineChoices(names);
  dncMachinesChanged();
});
listen('job', (job) => {
  renderRecent();
  cardJobChanged(job);
  backupJobChanged(job);
  if (!$('view-history').hidden) renderHistory();
});

// ---- signing in and out ----
function showSignIn(message = '') {
  if (stopEvents) { stopEvents(); stopEvents = null; }
  $('app').hidden = true;
  $('sign-out').hidden = true;
  $('signin').hidden = false;
  $('signin-error').textContent = message;
  setLinkState('', false);
  $('token').focus();
}

function signOut(message) {
  dropToken();
  machines.clear();
  jobs.clear();
  resetCards();
  resetHistory();
  $('recent').replaceChildren();
  showSignIn(message);
}
whenRefused(() => signOut(t('signedOut')));

async function enter() {
  $('signin').hidden = true;
  $('app').hidden = false;
  $('sign-out').hidden = false;
  choose(tabs.find((tab) => tab.getAttribute('aria-selected') === 'true') || tabs[0]);
  try {
    for (const machine of await json('GET', '/api/machines')) putMachine(machine);
    await reloadJobs();
  } catch (error) {
    if (!(error instanceof ApiError && error.status === 401)) report(error.message, true);
  }
  if (!token()) return; // refused meanwhile: back at sign-in
  stopEvents = followEvents({
    onEvent: (name, data) => {
      if (name === 'machine') putMachine(data);
      else if (name === 'job') putJob(data);
    },
    onOpen: () => {
      setLinkState(t('connected'), true);
      // Whatever happened while the stream was away.
      reloadJobs().catch(() => {});
    },
    onDrop: () => setLinkState(t('reconnecting'), false),
  });
}

$('signin-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const candidate = $('token').value.trim();
  $('signin-error').textContent = '';
  try {
    if (!await tokenAccepted(candidate)) {
      $('signin-error').textContent = t('badToken');
      $('token').select();
      return;
    }
  } catch (error) {
    $('signin-error').textContent = t('unreachable', error.message);
    return;
  }
  keepToken(candidate);
  $('token').value = '';
  enter();
});
$('sign-out').addEventListener('click', () => signOut(''));

// ---- language ----
function applyLanguage() {
  applyWords();
  const button = $('lang-switch');
  button.textContent = t('switchTo');
  button.lang = language() === 'zh' ? 'en' : 'zh-CN';
  button.title = t('language');
}
$('lang-switch').addEventListener('click', () => {
  switchLanguage();
  applyLanguage();
  report('');
  // Lists are built with the words of their time: build them again.
  resetCards();
  renderCards();
  $('recent').replaceChildren();
  renderRecent();
  resetHistory();
  renderHistory();
  if (!$('app').hidden) setLinkState(stopEvents ? t('connected') : '', Boolean(stopEvents));
});

applyLanguage();
setupForms(report);
setupDnc(report);
setupHistory(report);
setupStorage(report);
setupBackups(report);
if (token()) enter();
else showSignIn();

