// Questions and refusals in the page's own modal dialog, which keeps the
// keyboard inside it and answers Escape as Cancel.
import { t } from './i18n.js';

const ask = document.getElementById('ask');
const title = document.getElementById('ask-title');
const text = document.getElementById('ask-text');
const inputRow = document.getElementById('ask-input-row');
const input = document.getElementById('ask-input');
const inputLabel = document.getElementById('ask-input-label');
const cancel = document.getElementById('ask-cancel');
const ok = document.getElementById('ask-ok');

function open({ heading, message, withCancel, withInput, initial }) {
  title.textContent = heading;
  text.textContent = message;
  ok.textContent = t('ok');
  cancel.textContent = t('cancel');
  cancel.hidden = !withCancel;
  inputRow.hidden = !withInput;
  if (withInput) {
    inputLabel.textContent = withInput;
    input.value = initial || '';
  }
  ask.returnValue = '';
  return new Promise((resolve) => {
    ask.addEventListener('close', () => resolve(ask.returnValue === 'ok'), { once: true });
    ask.showModal();
    (withInput ? input : ok).focus();
  });
}

// OK → true, Cancel or Escape → false.
export function confirmAction(heading, message) {
  return open({ heading, message, withCancel: true });
}

export function refuse(message) {
  return open({ heading: t('refusedTitle'), message, withCancel: false });
}

// The typed text, or null when cancelled.
export async function askText(heading, message, label, initial) {
  const answered = await open({ heading, message, withCancel: true, withInput: label, initial });
  return answered ? input.value : null;
}

const viewer = document.getElementById('view-text');
export function showText(heading, body) {
  document.getElementById('view-text-title').textContent = heading;
  document.getElementById('view-text-body').textContent = body;
  viewer.showModal();
}
