// Numbers, sizes and times in the viewer's own locale (the browser's).
const number = new Intl.NumberFormat(undefined);
const dateTime = new Intl.DateTimeFormat(undefined, { dateStyle: 'short', timeStyle: 'medium' });
const timeOnly = new Intl.DateTimeFormat(undefined, { timeStyle: 'medium' });
const units = ['byte', 'kilobyte', 'megabyte', 'gigabyte'];
const unitFormats = new Map();

function unitFormat(unit) {
  if (!unitFormats.has(unit)) {
    unitFormats.set(unit, new Intl.NumberFormat(undefined, { style: 'unit', unit, unitDisplay: 'short',
                                                              maximumFractionDigits: 1 }));
  }
  return unitFormats.get(unit);
}

export function count(n) { return number.format(n); }

export function percent(done, total) {
  return total > 0 ? new Intl.NumberFormat(undefined, { style: 'percent' }).format(done / total) : '';
}

// 1536 → "1.5 kB"; exact byte counts stay in count().
export function size(bytes) {
  let value = Number(bytes) || 0;
  let i = 0;
  while (value >= 1024 && i < units.length - 1) { value /= 1024; i += 1; }
  return unitFormat(units[i]).format(value);
}

// Seconds → "1 hr 3 min", "2 min 5 s", "40 s".
export function duration(seconds) {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = s % 60;
  const parts = [];
  if (h) parts.push(unitFormat('hour').format(h));
  if (m) parts.push(unitFormat('minute').format(m));
  if (!h && (rest || !m)) parts.push(unitFormat('second').format(rest));
  return parts.join(' ');
}

// A moment from the service (ISO 8601 UTC): time only when it is today.
export function when(iso) {
  if (!iso) return '';
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  const today = new Date();
  return at.toDateString() === today.toDateString() ? timeOnly.format(at) : dateTime.format(at);
}

export function fullTime(iso) {
  if (!iso) return '';
  const at = new Date(iso);
  return Number.isNaN(at.getTime()) ? '' : dateTime.format(at);
}
