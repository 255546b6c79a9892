// The DNC form with the restart choices of the window's restart dialog: the
// restart point and retract are planned by the service (no job is made), the
// computed preamble is shown and may be edited, and the first lines to be
// sent are shown before "Start". What is shown is what the job sends: an
// edited preamble goes with the job and the first lines follow the edit.
import { base64, json } from './api.js';
import { el } from './dom.js';
import { t } from './i18n.js';
import { submit } from './store.js';

const shownLines = 20;
const $ = (id) => document.getElementById(id);
let report = () => {};
let program = null;   // { name, content } of the chosen file
let plan = null;      // the service's answer for the current choices
let planned = 0;      // numbers the plan requests, so a late answer is dropped
let timer = 0;

function text(bytes) {
  try { return new TextDecoder('gbk').decode(bytes); } catch { return new TextDecoder().decode(bytes); }
}

function restartChoice() {
  const from = $('dnc-from').value;
  if (!from) return null;
  const number = Number($('dnc-number').value);
  return Number.isInteger(number) && number > 0 ? { [from]: number } : undefined;
}

function preambleLines(value) {
  const lines = value.replace(/\r\n?/g, '\n').split('\n');
  while (lines.length && lines[lines.length - 1] === '') lines.pop();
  return lines;
}

// The first lines with the shown preamble in place of the computed one.
function firstLines() {
  if (!plan) return [];
  const computed = preambleLines(plan.preamble);
  const edited = preambleLines($('dnc-preamble').value);
  const lines = plan.first_lines;
  if (!computed.length) return lines;
  for (let i = 0; i < lines.length; i += 1) {
    if (computed.every((line, k) => i + k >= lines.length || lines[i + k] === line)) {
      return [...lines.slice(0, i), ...edited, ...lines.slice(i + computed.length)].slice(0, shownLines);
    }
  }
  return lines;
}

function show() {
  const restart = $('dnc-from').value !== '';
  $('dnc-plan').hidden = !restart || !plan;
  if (restart) $('dnc-first').value = plan ? firstLines().join('\n') : '';
  $('dnc-start').disabled = !program || (restart && !plan) || !$('dnc-machine').value;
}

async function replan() {
  const restart = restartChoice();
  plan = null;
  $('dnc-refusal').textContent = '';
  const tools = $('dnc-tools');
  tools.value = $('dnc-from').value === 'from_tool' && [...tools.options].some((o) => o.value === $('dnc-number').value)
    ? $('dnc-number').value : '';
  $('dnc-number').disabled = restart === null;
  $('dnc-retract').disabled = restart === null;
  if (!program) { $('dnc-first').value = ''; show(); return; }
  if (restart === null) {
    $('dnc-first').value = preambleLines(text(program.bytes.subarray(0, 64 * 1024))).slice(0, shownLines).join('\n');
    show();
    return;
  }
  if (restart === undefined) { $('dnc-refusal').textContent = t('typeNumber'); show(); return; }
  const mine = ++planned;
  show();
  try {
    const answer = await json('POST', '/api/dnc/plan', { content_base64: program.content, restart,
                                                         retract: $('dnc-retract').value });
    if (mine !== planned) return;
    plan = answer;
    $('dnc-restored').value = answer.restored || '';
    $('dnc-approach').value = answer.approach || '';
    $('dnc-preamble').value = answer.preamble || '';
  } catch (error) {
    if (mine !== planned) return;
    $('dnc-refusal').textContent = error.message;
  }
  show();
}

// The program's tool changes, as the window's restart dialog lists them:
// choosing one makes it the restart point. The service plans the restart; this
// list only offers the points.
function listToolChanges() {
  const select = $('dnc-tools');
  const keep = select.options[0];
  const options = [];
  if (program) {
    let tool = '';
    text(program.bytes).split(/\r\n|\n|\r/).forEach((line, i) => {
      const code = line.replace(/\([^)]*\)/g, '').toUpperCase();
      const word = /T\s*(\d+)/.exec(code);
      if (word) tool = word[1];
      if (/M0*6(?!\d)/.test(code)) {
        options.push(el('option', { value: String(options.length + 1),
                                    text: t('toolChangeAt', options.length + 1, i + 1, tool || '?') }));
      }
    });
  }
  select.replaceChildren(keep, ...options);
  select.disabled = options.length === 0;
}

function later() {
  clearTimeout(timer);
  timer = setTimeout(replan, 250);
}

async function start(event) {
  event.preventDefault();
  if ($('dnc-start').disabled) return;
  const body = { machine: $('dnc-machine').value, kind: 'dnc', content_base64: program.content, name: program.name };
  const restart = restartChoice();
  if (restart) {
    body.restart = restart;
    body.retract = $('dnc-retract').value;
    const edited = preambleLines($('dnc-preamble').value).join('\n');
    if (edited !== preambleLines(plan.preamble).join('\n')) body.preamble = edited;
  }
  try {
    const job = await submit(body);
    report(t('submitted', job.id, job.machine));
  } catch (error) {
    report(error.message, true);
  }
}

export function setupDnc(reporter) {
  report = reporter;
  $('dnc-file').addEventListener('change', async () => {
    const file = $('dnc-file').files[0];
    program = null;
    if (file) {
      try {
        const bytes = new Uint8Array(await file.arrayBuffer());
        program = { name: file.name, bytes, content: base64(bytes) };
      } catch (error) {
        report(t('fileNotRead', error.message), true);
      }
    }
    listToolChanges();
    replan();
  });
  $('dnc-from').addEventListener('change', replan);
  $('dnc-tools').addEventListener('change', () => {
    if (!$('dnc-tools').value) return;
    $('dnc-from').value = 'from_tool';
    $('dnc-number').value = $('dnc-tools').value;
    replan();
  });
  $('dnc-number').addEventListener('input', later);
  $('dnc-retract').addEventListener('change', replan);
  $('dnc-machine').addEventListener('change', show);
  $('dnc-preamble').addEventListener('input', show);
  $('dnc-computed').addEventListener('click', () => { if (plan) { $('dnc-preamble').value = plan.preamble; show(); } });
  $('dnc-form').addEventListener('submit', start);
}

export function machinesChanged() { show(); }
