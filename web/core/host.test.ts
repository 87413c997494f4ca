import { afterEach, describe, expect, it } from 'vitest';
import { hostDialog, hostFs, hostOpener, hostWindow, inHost } from './host';

type Sent = { operation: string; args: Record<string, unknown> };

// A hand-made bridge that records what the page sends and answers from a table.
function installBridge(answers: Record<string, unknown> = {}): Sent[] {
  const sent: Sent[] = [];
  const listeners: Array<(e: { event: string; payload: unknown }) => void> = [];
  (globalThis as Record<string, unknown>).__SELVANE_HOST__ = {
    label: 'main',
    async invoke(operation: string, args: Record<string, unknown> = {}) {
      sent.push({ operation, args });
      const a = answers[operation];
      if (a instanceof Error) throw a.message;
      return a === undefined ? null : a;
    },
    async listen(event: string, cb: (e: { event: string; payload: unknown }) => void) {
      sent.push({ operation: 'event.listen', args: { event } });
      listeners.push(cb);
      return () => listeners.splice(listeners.indexOf(cb), 1);
    },
    emit: (payload: unknown) => listeners.forEach((cb) => cb({ event: 'resized', payload })),
  };
  return sent;
}

afterEach(() => {
  delete (globalThis as Record<string, unknown>).__SELVANE_HOST__;
});

describe('inHost', () => {
  it('follows the presence of the bridge at the moment of the test', () => {
    expect(inHost()).toBe(false);
    installBridge();
    expect(inHost()).toBe(true);
    expect(hostWindow.label()).toBe('main');
  });

  it('rejects every operation with a text when the bridge is absent', async () => {
    await expect(hostWindow.setTitle('Selvane v4.9')).rejects.toBe('not running inside the host');
    await expect(hostFs.readFile('/x')).rejects.toBe('not running inside the host');
  });
});

describe('host operations', () => {
  it('send their documented names and argument records', async () => {
    const sent = installBridge();
    const bytes = new Uint8Array([0, 255, 128]);
    await hostFs.readTextFile('/home/u/a.json');
    await hostFs.mkdir('/home/u/out');
    await hostFs.writeFile('/home/u/out/a.json', bytes);
    await hostDialog.open({ multiple: true, filters: [{ name: 'Selvane Archives & JSON', extensions: ['json'] }] });
    await hostDialog.save({ defaultPath: 'race.json' });
    await hostDialog.message('line one\nline two');
    await hostWindow.setFullscreen(true);
    await hostOpener.openUrl('https://example.org/');
    expect(sent).toEqual([
      { operation: 'fs.readTextFile', args: { path: '/home/u/a.json' } },
      { operation: 'fs.mkdir', args: { path: '/home/u/out', recursive: true } },
      { operation: 'fs.writeFile', args: { path: '/home/u/out/a.json', bytes } },
      { operation: 'dialog.open', args: { multiple: true, filters: [{ name: 'Selvane Archives & JSON', extensions: ['json'] }] } },
      { operation: 'dialog.save', args: { defaultPath: 'race.json' } },
      { operation: 'dialog.message', args: { message: 'line one\nline two' } },
      { operation: 'window.setFullscreen', args: { fullscreen: true } },
      { operation: 'opener.openUrl', args: { url: 'https://example.org/' } },
    ]);
    // The bytes are handed over as they are, never as a list of numbers.
    expect(sent[2].args.bytes).toBeInstanceOf(Uint8Array);
  });

  it('pass the host answers through, a cancelled picker as null and refusals as texts', async () => {
    installBridge({
      'fs.readFile': new Uint8Array([1, 2]),
      'dialog.open': null,
      'window.isFullscreen': true,
      'fs.writeFile': new Error('forbidden path: /etc/x'),
    });
    expect(await hostFs.readFile('/v/a.vkx')).toEqual(new Uint8Array([1, 2]));
    expect(await hostDialog.open({ multiple: true })).toBeNull();
    expect(await hostWindow.isFullscreen()).toBe(true);
    await expect(hostFs.writeFile('/etc/x', new Uint8Array())).rejects.toBe('forbidden path: /etc/x');
  });

  it('delivers resize events until stopped', async () => {
    installBridge();
    const sizes: unknown[] = [];
    const stop = await hostWindow.onResized((s) => sizes.push(s));
    const emit = (globalThis as unknown as { __SELVANE_HOST__: { emit(p: unknown): void } }).__SELVANE_HOST__.emit;
    emit({ width: 2880, height: 1800 });
    stop();
    emit({ width: 1, height: 1 });
    expect(sizes).toEqual([{ width: 2880, height: 1800 }]);
  });
});
