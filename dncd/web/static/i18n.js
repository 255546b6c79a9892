// The page's words in the shop's two languages. The Chinese set follows the
// window's own captions and messages; the controller's refusals keep the
// window's exact texts in both.
const words = {
  en: {
    language: 'Language', switchTo: '中文', signOut: 'Sign out',
    signInTitle: 'Sign in', signInHelp: 'The token is in the file "token" of the service\'s data folder.',
    token: 'Token', signIn: 'Sign in', badToken: 'The service refused this token.',
    signedOut: 'Signed out: the service no longer accepts the token.',
    unreachable: 'The service does not answer: {0}',
    sections: 'Sections', machines: 'Machines', jobs: 'Jobs', history: 'History', storage: 'Storage',
    backups: 'Backups', noMachines: 'No machines yet: add one with POST /api/machines or dncctl.',
    sendTitle: 'SendFileToNC', machine: 'Machine', programFile: 'Program file',
    dropHere: 'or drop a file here', remotePath: 'Remote path', verify: 'Verify after upload', send: 'Send',
    fetchTitle: 'Read NC System File', fetch: 'Fetch',
    dncTitle: 'DNC run', restartFrom: 'Restart from', wholeProgram: 'The whole program', fromLine: 'Line',
    fromTool: 'Tool change', fromBlock: 'Block (N word)', number: 'Number', retract: 'Retract',
    retractG53: 'G53 G00 Z0. (machine Z zero)', retractG28: 'G91 G28 Z0. then G90 (reference)',
    toolChanges: 'Tool changes (M06)', chooseToolChange: 'Choose one to restart there',
    toolChangeAt: '{0}. line {1}, T{2}',
    restored: 'Restored state', approach: 'Approach',
    preamble: 'Preamble as sent (edit it to give the whole preamble yourself)',
    computedPreamble: 'Computed preamble', firstLines: 'First lines to be sent', start: 'Start',
    planning: 'Planning the restart…', typeNumber: 'Type the number of the line, tool change or block.',
    manageTitle: 'Files and folders', deleteFile: 'Delete NC System File', createDir: 'Create NC System Dir',
    deleteDir: 'Delete NC System Dir', recentJobs: 'Recent jobs', allMachines: 'All machines', state: 'State',
    allStates: 'All states', kind: 'Kind', bytes: 'Bytes', result: 'Result', started: 'Started', ended: 'Ended',
    noJobs: 'No jobs match.', readRoot: 'ReadNCDeviceDir', upDir: 'ReturnNCUpDir', currentPath: 'Folder:',
    file: 'File', size: 'Size', actions: 'Actions', backupNow: 'Back up now', noBackups: 'No backups yet.',
    cancel: 'Cancel', close: 'Close', ok: 'OK',
    state_queued: 'queued', state_running: 'running', state_done: 'done', state_failed: 'failed',
    state_cancelled: 'cancelled', state_interrupted: 'interrupted',
    kind_send: 'send', kind_fetch: 'fetch', kind_dnc: 'DNC', kind_delete: 'delete', kind_mkdir: 'mkdir',
    kind_rmdir: 'rmdir', kind_list: 'list', kind_backup: 'backup',
    online: 'online', offline: 'offline', unknownState: 'not checked yet', since: 'since {0}',
    lastChecked: 'checked {0}', deviceId: 'ID {0}', backupAt: 'backup daily at {0}',
    storageOf: 'Storage of {0}', backupsOf: 'Backups of {0}', queued: 'Queue: {0}', noJob: 'Idle', running: 'Running {0}',
    rate: '{0}/s', timeLeft: '{0} left', abnormal: 'Abnormal state {0}',
    abnormalCode: '下位机出现异常状态 异常代码:{0}', progressOf: 'Progress of #{0}',
    download: 'Download', showContent: 'What was sent', showDiff: 'Diff report', showListing: 'Open listing',
    checkThis: 'What to check: {0}', sha256: 'SHA-256', matchesFile: 'matches the file sent',
    differsFile: 'differs from the file chosen ({0})',
    connected: 'Live', reconnecting: 'Connection lost, reconnecting…',
    submitted: 'Job #{0} queued on {1}.', cancelled: 'Cancel asked for #{0}.',
    confirmDeleteFileTitle: 'Delete remote file?', confirmDeleteFile: 'Delete this remote file?',
    confirmMkdirTitle: 'Create Dir？', confirmMkdir: 'Create NC Dir?',
    confirmRmdirTitle: 'Delete Dir？', confirmRmdir: 'Delete NC Dir?',
    onDevice: 'On {0}: {1}', newDirName: 'New folder name', refusedTitle: 'Error',
    refuseFile: '该文件为系统文件不能删除!!!\n(QVTROM.BIN is the controller\'s own system file: it is never deleted.)',
    refuseDir: 'NC SYSTEM DIR Cannot Delete!!!',
    refuseWrite: '{0} carries a name of the controller\'s own system files and folders (QVTROM.BIN, QVT, PRG): it is never written from here.',
    emptyDirName: 'The directory name must not be empty.',
    listing: 'Reading the folder on {0}…', listed: 'Entries: {0}', listFailed: 'The listing failed: {0}',
    enter: 'Open folder {0}', fetchItem: 'Fetch {0}', deleteItem: 'Delete {0}', deleteDirItem: 'Delete folder {0}',
    dir: 'folder', added: 'Added', removed: 'Removed', changed: 'Changed', firstBackup: 'First backup of this machine',
    backupLine: '{0} files, {1}', noChange: 'No change since the backup before',
    fileNotRead: 'The file could not be read: {0}', chooseFile: 'Choose a program file first.',
  },
  zh: {
    language: '语言', switchTo: 'English', signOut: '退出',
    signInTitle: '登录', signInHelp: '令牌在服务数据目录的 "token" 文件中。',
    token: '令牌', signIn: '登录', badToken: '服务拒绝了这个令牌。',
    signedOut: '已退出：服务不再接受这个令牌。', unreachable: '服务没有应答：{0}',
    sections: '栏目', machines: '机床', jobs: '任务', history: '历史', storage: '远程目录', backups: '备份',
    noMachines: '还没有机床：用 POST /api/machines 或 dncctl 添加。',
    sendTitle: '上传文件到NC', machine: '机床', programFile: '程序文件', dropHere: '或把文件拖到这里',
    remotePath: '远程路径', verify: '上传后校验', send: '发送',
    fetchTitle: '读远程文件', fetch: '读取',
    dncTitle: 'DNC加工', restartFrom: '从此处重新开始', wholeProgram: '整个程序', fromLine: '行号',
    fromTool: '换刀', fromBlock: '程序段 (N 号)', number: '编号', retract: '退刀',
    retractG53: 'G53 G00 Z0. (机床 Z 零点)', retractG28: 'G91 G28 Z0. 然后 G90 (参考点)',
    toolChanges: '换刀 (M06)', chooseToolChange: '选择一处从那里重新开始', toolChangeAt: '{0}. 第 {1} 行, T{2}',
    restored: '恢复的状态', approach: '接近', preamble: '发送的前导程序 (可编辑，作为完整的前导程序)',
    computedPreamble: '计算的前导程序', firstLines: '将要发送的前几行', start: '启动DNC加工',
    planning: '正在计算重新开始…', typeNumber: '请输入行号、换刀序号或程序段号。',
    manageTitle: '文件和目录', deleteFile: '删除远程文件', createDir: '创建远程目录', deleteDir: '删除远程目录',
    recentJobs: '最近的任务', allMachines: '全部机床', state: '状态', allStates: '全部状态', kind: '类型',
    bytes: '字节', result: '结果', started: '开始', ended: '结束', noJobs: '没有符合的任务。',
    readRoot: '读远程NC根目录', upDir: '返回上级目录', currentPath: '当前目录:', file: '文件', size: '大小',
    actions: '操作', backupNow: '立即备份', noBackups: '还没有备份。', cancel: '取消', close: '关闭', ok: '确定',
    state_queued: '排队中', state_running: '运行中', state_done: '完成', state_failed: '失败',
    state_cancelled: '已取消', state_interrupted: '已中断',
    kind_send: '上传', kind_fetch: '读取', kind_dnc: 'DNC', kind_delete: '删除', kind_mkdir: '建目录',
    kind_rmdir: '删目录', kind_list: '列目录', kind_backup: '备份',
    online: '在线', offline: '离线', unknownState: '尚未查询', since: '自 {0}', lastChecked: '查询于 {0}', deviceId: '设备ID {0}', backupAt: '每天 {0} 备份',
    storageOf: '{0} 的远程目录', backupsOf: '{0} 的备份',
    queued: '队列: {0}', noJob: '空闲', running: '正在运行 {0}', rate: '{0}/秒', timeLeft: '剩余 {0}',
    abnormal: '异常状态 {0}', abnormalCode: '下位机出现异常状态 异常代码:{0}', progressOf: '#{0} 的进度',
    download: '下载', showContent: '发送的内容', showDiff: '差异报告', showListing: '打开列表',
    checkThis: '请检查：{0}', sha256: 'SHA-256', matchesFile: '与发送的文件一致',
    differsFile: '与选择的文件不同 ({0})',
    connected: '实时', reconnecting: '连接断开，正在重连…',
    submitted: '任务 #{0} 已在 {1} 排队。', cancelled: '已请求取消 #{0}。',
    confirmDeleteFileTitle: '删除远程文件？', confirmDeleteFile: '确定删除该远程文件吗',
    confirmMkdirTitle: 'Create Dir？', confirmMkdir: 'Create NC Dir?',
    confirmRmdirTitle: 'Delete Dir？', confirmRmdir: 'Delete NC Dir?',
    onDevice: '{0}：{1}', newDirName: '新目录名', refusedTitle: 'Error',
    refuseFile: '该文件为系统文件不能删除!!!', refuseDir: 'NC SYSTEM DIR Cannot Delete!!!',
    refuseWrite: '{0} 是控制器自己的系统文件或目录名 (QVTROM.BIN, QVT, PRG)：这里从不写入。',
    emptyDirName: '目录名不能为空。',
    listing: '正在读取 {0} 的目录…', listed: '{0} 项', listFailed: '读取目录失败：{0}',
    enter: '打开目录 {0}', fetchItem: '读取 {0}', deleteItem: '删除 {0}', deleteDirItem: '删除目录 {0}',
    dir: '目录', added: '新增', removed: '删除', changed: '改变', firstBackup: '这台机床的第一次备份',
    backupLine: '{0} 个文件，{1}', noChange: '与上一次备份相同',
    fileNotRead: '无法读取文件：{0}', chooseFile: '请先选择程序文件。',
  },
};

const chosenKey = 'dncd.language';

function browserLanguage() {
  const wanted = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language];
  for (const tag of wanted) {
    const base = String(tag || '').toLowerCase().split('-')[0];
    if (base === 'zh') return 'zh';
    if (base === 'en') return 'en';
  }
  return 'en';
}

// The switch's choice is remembered for this browser; without one the
// browser's preferred languages decide.
let current = localStorage.getItem(chosenKey) in words ? localStorage.getItem(chosenKey) : browserLanguage();

export function language() { return current; }

export function t(key, ...args) {
  const text = words[current][key] ?? words.en[key] ?? key;
  return text.replace(/\{(\d)\}/g, (_, i) => String(args[Number(i)] ?? ''));
}

export function applyWords(root = document) {
  document.documentElement.lang = current === 'zh' ? 'zh-CN' : 'en';
  for (const el of root.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  for (const el of root.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
}

export function switchLanguage() {
  current = current === 'zh' ? 'en' : 'zh';
  localStorage.setItem(chosenKey, current);
}
