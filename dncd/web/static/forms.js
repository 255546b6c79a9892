// The job forms: send a program, fetch one, delete a file, make or remove a
// folder. Each asks as the window asks, naming the device and the path, and
// refuses the controller's system names as the window does.
import { base64 } from './api.js';
import { confirmAction, refuse, askText } from './dialogs.js';
import { t } from './i18n.js';
import { isSystemDir, isSystemFile, remotePath } from './paths.js';
import { jobEnd, jobs, putJob, submit } from './store.js';
import { download } from './jobview.js';

let report = () => {};
// SHA-256 of the files sent from this tab, by job, to check the service's.
export const sentDigests = new Map();

async function digest(bytes) {
  if (!crypto.subtle) return null; // only in a secure context (https or loopback)
  const hash = await crypto.subtle.digest('SHA-256', bytes);
  return [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

async function queue(body) {
  try {
    const job = await submit(body);
    report(t('submitted', job.id, job.machine));
    return job;
  } catch (error) {
    report(error.message, true);
    return null;
  }
}

function setupSend() {
  const form = document.getElementById('send-form');
  const file = document.getElementById('send-file');
  const remote = document.getElementById('send-remote');
  const drop = document.getElementById('send-drop');
  let dropped = null;
  const chosen = () => dropped || file.files[0];
  const proposePath = (name) => {
    const folder = remotePath(remote.value);
    remote.value = folder.endsWith('\\') ? folder + name : folder.slice(0, folder.lastIndexOf('\\') + 1) + name;
  };
  file.addEventListener('change', () => { dropped = null; if (file.files[0]) proposePath(file.files[0].name); });
  drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('over'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const files = event.dataTransfer.files;
    if (files.length) {
      dropped = files[0];
      file.required = false;
      proposePath(dropped.name);
      report(dropped.name);
    }
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const program = chosen();
    if (!program) { report(t('chooseFile'), true); return; }
    const path = remotePath(remote.value);
    remote.value = path;
    if (isSystemFile(path) || isSystemDir(path)) { await refuse(t('refuseWrite', path)); return; }
    let bytes;
    try { bytes = new Uint8Array(await program.arrayBuffer()); } catch (error) {
      report(t('fileNotRead', error.message), true);
      return;
    }
    const expected = await digest(bytes);
    const job = await queue({ machine: document.getElementById('send-machine').value, kind: 'send', remote: path,
                              content_base64: base64(bytes),
                              verify: document.getElementById('send-verify').checked });
    if (job && expected) {
      sentDigests.set(job.id, expected);
      // Drawn again with the digest to compare, whatever state it reached meanwhile.
      putJob(jobs.get(job.id));
    }
  });
}

// Fetch: once the job is done its bytes are downloaded by this tab.
export async function fetchAndDownload(machine, path) {
  const job = await queue({ machine, kind: 'fetch', remote: path });
  if (!job) return;
  const end = await jobEnd(job.id);
  if (end.state === 'done') await download(end).catch((error) => report(error.message, true));
}

function setupFetch() {
  document.getElementById('fetch-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const remote = document.getElementById('fetch-remote');
    remote.value = remotePath(remote.value);
    fetchAndDownload(document.getElementById('fetch-machine').value, remote.value);
  });
}

// Delete a file: confirmation first, then the refusal of the system file
// whatever the answer, as the window does.
export async function deleteFile(machine, path) {
  const confirmed = await confirmAction(t('confirmDeleteFileTitle'),
                                        `${t('confirmDeleteFile')}\n${t('onDevice', machine, path)}`);
  if (isSystemFile(path)) { await refuse(t('refuseFile')); return null; }
  if (!confirmed) return null;
  return queue({ machine, kind: 'delete', remote: path });
}

export async function makeFolder(machine, folder) {
  const name = await askText(t('createDir'), t('onDevice', machine, folder), t('newDirName'), 'NewDir');
  if (name === null) return null;
  if (!name.trim()) { await refuse(t('emptyDirName')); return null; }
  return createFolder(machine, folder + name.trim());
}

export async function createFolder(machine, path) {
  const bare = path.replace(/\\+$/, '');
  if (!await confirmAction(t('confirmMkdirTitle'), `${t('confirmMkdir')}\n${t('onDevice', machine, bare)}`)) return null;
  return queue({ machine, kind: 'mkdir', remote: bare });
}

export async function removeFolder(machine, path) {
  const bare = path.replace(/\\+$/, '');
  const confirmed = await confirmAction(t('confirmRmdirTitle'), `${t('confirmRmdir')}\n${t('onDevice', machine, bare)}`);
  if (isSystemDir(bare)) { await refuse(t('refuseDir')); return null; }
  if (!confirmed) return null;
  return queue({ machine, kind: 'rmdir', remote: bare });
}

function setupManage() {
  const machine = () => document.getElementById('manage-machine').value;
  const remote = document.getElementById('manage-remote');
  const path = () => (remote.value = remotePath(remote.value));
  document.getElementById('manage-delete').addEventListener('click', () => deleteFile(machine(), path()));
  document.getElementById('manage-rmdir').addEventListener('click', () => removeFolder(machine(), path()));
  document.getElementById('manage-mkdir').addEventListener('click', () => createFolder(machine(), path()));
}

export function setupForms(reporter) {
  report = reporter;
  setupSend();
  setupFetch();
  setupManage();
}
