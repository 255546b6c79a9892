// Small helpers for building and keeping lists of elements in place, so a
// redraw never takes the keyboard focus away from a button.
export function el(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on')) node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? '' : value);
  }
  for (const child of children) if (child !== null && child !== undefined) node.append(child);
  return node;
}

export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Makes container's children the elements for items, in order: existing
// ones (by key) are updated, missing ones created, others removed.
export function syncList(container, items, key, create, update) {
  const existing = new Map();
  for (const child of container.children) existing.set(child.dataset.key, child);
  let previous = null;
  for (const item of items) {
    const k = String(key(item));
    let node = existing.get(k);
    if (node) existing.delete(k);
    else {
      node = create(item);
      node.dataset.key = k;
    }
    update(node, item);
    const wanted = previous ? previous.nextSibling : container.firstChild;
    if (wanted !== node) container.insertBefore(node, wanted);
    previous = node;
  }
  for (const node of existing.values()) node.remove();
}

// Fills every machine <select> with the machines' names, keeping choices.
export function fillMachineChoices(names) {
  for (const select of document.querySelectorAll('select.machine-choice, #history-machine')) {
    const chosen = select.value;
    const fixed = [...select.options].filter((option) => option.value === '');
    const wanted = [...fixed.map((o) => o.value), ...names];
    const current = [...select.options].map((o) => o.value);
    if (wanted.join('\n') === current.join('\n')) continue;
    select.replaceChildren(...fixed, ...names.map((name) => el('option', { value: name, text: name })));
    if (wanted.includes(chosen)) select.value = chosen;
  }
}
