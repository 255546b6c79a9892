// Remote paths as the controller has them: "\" separated, starting at "\".
export function remotePath(text) {
  let path = String(text || '').trim().replace(/\//g, '\\');
  if (!path.startsWith('\\')) path = `\\${path}`;
  return path;
}

export function lastComponent(path) {
  const trimmed = path.replace(/\\+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('\\') + 1);
}

export function folderOf(path) {
  return path.slice(0, path.lastIndexOf('\\') + 1) || '\\';
}

export function parentFolder(folder) {
  if (folder === '\\') return folder;
  const trimmed = folder.replace(/\\$/, '');
  return trimmed.slice(0, trimmed.lastIndexOf('\\') + 1) || '\\';
}

// The controller's own system file and folders, in any folder, exact case.
export const isSystemFile = (path) => lastComponent(path) === 'QVTROM.BIN';
export const isSystemDir = (path) => ['QVT', 'PRG'].includes(lastComponent(path));
