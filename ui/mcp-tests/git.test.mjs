// git_manage as an agent meets it: which repository a call picks, the answers of the actions
// against real repositories, and the approvals of commit, delete_branch, pull and push.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { answer, approvalTool, callWithApproval, connectClient, failure, Host } from './host.mjs';

let host;
let client;
let scratch;

const git = (dir, ...args) => execFileSync('git', ['-C', dir, ...args], { encoding: 'utf8' }).trim();
const call = approvalTool(() => client, 'git_manage');

function repo(dir, file = 'a.txt') {
  mkdirSync(dir, { recursive: true });
  execFileSync('git', ['init', '-q', '-b', 'main', dir]);
  git(dir, 'config', 'user.email', 'dev@example.com');
  git(dir, 'config', 'user.name', 'Dev');
  writeFileSync(path.join(dir, file), 'one\n');
  git(dir, 'add', '.');
  git(dir, 'commit', '-qm', 'first');
  return realpathSync(dir);
}

const withApproval = (args, approved, during) => callWithApproval(host, call, args, approved, during);

let main; // the space folder, itself a repository
before(async () => {
  scratch = realpathSync(mkdtempSync(path.join(process.env.TMPDIR ?? tmpdir(), 'brivane-git-')));
  main = repo(path.join(scratch, 'main'));
  repo(path.join(main, 'sub'));
  mkdirSync(path.join(main, 'plain'));
  symlinkSync(path.join(scratch, 'main'), path.join(scratch, 'link'));
  const multi = path.join(scratch, 'multi');
  repo(path.join(multi, 'b'));
  repo(path.join(multi, 'a'));
  mkdirSync(path.join(scratch, 'none'));
  repo(path.join(scratch, 'outside'));
  // A linked work tree: its ".git" is a file.
  git(main, 'worktree', 'add', '-q', path.join(scratch, 'linked'), '-b', 'linked');

  host = new Host();
  const space = (id, dir) => ({ id, name: id, hue: 1, pinned: false, workdir: dir });
  host.writeStore('brivane-spaces', JSON.stringify([
    space('p', path.join(scratch, 'link')), space('multi', multi), space('none', path.join(scratch, 'none')),
    space('linked', path.join(scratch, 'linked')), space('gone', path.join(scratch, 'missing')),
  ]));
  host.writeStore('brivane-active-space', '"p"');
  const server = await host.startMcp();
  ({ client } = await connectClient(server));
});

after(async () => {
  await client?.close();
  await host?.close();
  rmSync(scratch, { recursive: true, force: true });
});

test('the repository of a call', async () => {
  const cases = [
    [{ repository: '   ' }, main],
    [{ repository: 'sub' }, path.join(main, 'sub')],
    [{ repository: path.join(main, 'sub') }, path.join(main, 'sub')],
    [{ space_id: 'multi' }, path.join(scratch, 'multi', 'a')],
    [{ space_id: 'linked' }, path.join(scratch, 'linked')],
  ];
  for (const [args, repository] of cases) {
    const got = answer(await call({ action: 'status', ...args }));
    assert.equal(got.repository, repository, JSON.stringify(args));
  }
  const outside = 'Repository must be inside the workspace and contain .git';
  const failures = [
    [{ repository: path.join(scratch, 'outside') }, outside],
    [{ repository: '../outside' }, outside],
    [{ repository: 'plain' }, outside],
    [{ space_id: 'none' }, 'No Git repository found in this workspace'],
    [{ space_id: 'none', action: 'diff' }, 'No Git repository found in this workspace'],
    [{ space_id: 'gone' }, /^No such file or directory/],
    [{ repository: 'nothing-here' }, /^No such file or directory/],
  ];
  for (const [args, text] of failures) {
    const got = failure(await call({ action: 'status', ...args }));
    if (text instanceof RegExp) assert.match(got, text);
    else assert.equal(got, text, JSON.stringify(args));
  }
});

test('reading and changing actions answer their keys and tell the git tool', async () => {
  writeFileSync(path.join(main, 'a.txt'), 'two\n');
  host.events.length = 0;

  const status = await call({ action: 'status' });
  assert.match(status.content[0].text, /^\{\n {2}"repository": /);
  const got = answer(status);
  assert.deepEqual(Object.keys(got.status), ['ahead', 'behind', 'branch', 'files', 'isRepository', 'upstream']);
  assert.deepEqual(got.status.files.find((f) => f.path === 'a.txt'), { indexStatus: ' ', originalPath: null, path: 'a.txt', worktreeStatus: 'M' });
  assert.deepEqual(await host.nextEvent('ai-control-state-changed'), { area: 'git', spaceId: 'p', data: got });

  const diff = answer(await call({ action: 'diff', path: ' a.txt ' }));
  assert.deepEqual(Object.keys(diff), ['diff', 'path', 'repository', 'staged']);
  assert.match(diff.diff, /^diff --git a\/a.txt b\/a.txt[\s\S]*\+two/);
  assert.equal(diff.path, 'a.txt');
  assert.equal(answer(await call({ action: 'diff', path: 'a.txt', staged: true })).diff, '');

  const staged = answer(await call({ action: 'stage', path: 'a.txt' }));
  assert.equal(staged.staged, 'a.txt');
  assert.equal(staged.status.files.find((f) => f.path === 'a.txt').indexStatus, 'M');
  const unstaged = answer(await call({ action: 'unstage', path: 'a.txt' }));
  assert.deepEqual(Object.keys(unstaged), ['status', 'unstaged']);
  assert.equal(unstaged.status.files.find((f) => f.path === 'a.txt').indexStatus, ' ');

  // create_branch makes the branch and moves onto it.
  const created = answer(await call({ action: 'create_branch', branch: ' feature ' }));
  assert.equal(created.created, 'feature');
  assert.deepEqual(created.branches.map((b) => [b.name, b.current]), [['feature', true], ['linked', false], ['main', false]]);
  const switched = answer(await call({ action: 'switch_branch', branch: 'main' }));
  assert.equal(switched.switchedTo, 'main');
  assert.equal(switched.status.branch, 'main');
  assert.deepEqual(answer(await call({ action: 'branches' })).branches.find((b) => b.current), { current: true, name: 'main' });

  const errors = [
    [{ action: 'diff' }, 'path is required'],
    [{ action: 'stage', path: ' ' }, 'path is required'],
    [{ action: 'commit' }, 'message is required'],
    [{ action: 'delete_branch' }, 'branch is required'],
    [{ action: 'create_branch', branch: '-x' }, 'Branch name cannot start with "-"'],
    [{ action: 'switch_branch', branch: 'no-such' }, /no-such/],
  ];
  for (const [args, text] of errors) {
    const got = failure(await call(args));
    if (text instanceof RegExp) assert.match(got, text);
    else assert.equal(got, text, JSON.stringify(args));
  }
  git(main, 'checkout', '-q', 'a.txt');
});

test('commit and delete_branch wait for approval; a refusal runs nothing', async () => {
  writeFileSync(path.join(main, 'c.txt'), 'c\n');
  git(main, 'add', 'c.txt');
  const head = git(main, 'rev-parse', 'HEAD');
  host.events.length = 0;

  const refused = await withApproval({ action: 'commit', message: ' Add c\n ' }, false);
  assert.deepEqual([refused.prompt.title, refused.prompt.detail], ['Create Git commit', `Commit in ${main}: Add c`]);
  assert.equal(failure(refused.result), 'The user rejected this action');
  assert.equal(git(main, 'rev-parse', 'HEAD'), head);
  assert.equal(host.events.filter((e) => e.event === 'ai-control-state-changed').length, 0);

  const hidden = await withApproval({ action: 'commit', message: 'Add c\n\nSigned: x\u202e' }, true);
  assert.equal(hidden.prompt.detail, `Commit in ${main}: Add c\\n\\nSigned: x\\u{202e}`);
  const committed = answer(hidden.result);
  assert.deepEqual(Object.keys(committed), ['output', 'repository', 'status']);
  assert.match(committed.output, /Add c/);
  assert.equal(git(main, 'log', '-1', '--format=%B'), 'Add c\n\nSigned: x\u202e');

  const empty = await withApproval({ action: 'commit', message: 'Nothing' }, true);
  assert.match(failure(empty.result), /nothing to commit|Git command failed/);

  const deleted = await withApproval({ action: 'delete_branch', branch: ' feature ' }, true);
  assert.deepEqual([deleted.prompt.title, deleted.prompt.detail], ['Delete Git branch', `Delete branch feature in ${main}`]);
  const after = answer(deleted.result);
  assert.equal(after.deleted, 'feature');
  assert.ok(!after.branches.some((b) => b.name === 'feature'));
});

test('push and pull go through a real remote after approval', async () => {
  const remote = path.join(scratch, 'remote.git');
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', remote]);
  git(main, 'remote', 'add', 'origin', remote);
  git(main, 'push', '-q', '-u', 'origin', 'main');
  writeFileSync(path.join(main, 'd.txt'), 'd\n');
  git(main, 'add', 'd.txt');
  git(main, 'commit', '-qm', 'Add d');

  const refused = await withApproval({ action: 'push' }, false);
  assert.deepEqual([refused.prompt.title, refused.prompt.detail], ['Push Git changes', `Push local commits from ${main}`]);
  assert.notEqual(git(remote, 'rev-parse', 'main'), git(main, 'rev-parse', 'HEAD'));

  const pushed = answer((await withApproval({ action: 'push' }, true)).result);
  assert.equal(git(remote, 'rev-parse', 'main'), git(main, 'rev-parse', 'HEAD'));
  assert.equal(pushed.status.ahead, 0);

  // Another clone moves the remote on; pull fast-forwards.
  const other = path.join(scratch, 'other');
  execFileSync('git', ['clone', '-q', '-b', 'main', remote, other]);
  git(other, 'config', 'user.email', 'dev@example.com');
  git(other, 'config', 'user.name', 'Dev');
  writeFileSync(path.join(other, 'e.txt'), 'e\n');
  git(other, 'add', 'e.txt');
  git(other, 'commit', '-qm', 'Add e');
  git(other, 'push', '-q');
  git(main, 'fetch', '-q');
  const pulled = await withApproval({ action: 'pull' }, true);
  assert.deepEqual([pulled.prompt.title, pulled.prompt.detail], ['Pull Git changes', `Pull remote changes into ${main}`]);
  const got = answer(pulled.result);
  assert.deepEqual(Object.keys(got), ['output', 'repository', 'status']);
  assert.equal(git(main, 'rev-parse', 'HEAD'), git(other, 'rev-parse', 'HEAD'));
});
