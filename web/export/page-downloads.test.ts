// @vitest-environment happy-dom
// The browser's download route: a temporary link clicked with the file name, and its address revoked only after a
// delay (WebKit may not have read the blob by the time the click returns).
import { afterEach, describe, expect, it, vi } from 'vitest';
import { REVOKE_DELAY_MS } from '../ui/download';
import { pageDownloads } from './race-exporter';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('pageDownloads#download', () => {
  it('clicks a link named for the file, removes it, and revokes the address later', () => {
    vi.useFakeTimers();
    const create = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:selvane/1');
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const clicks: { href: string; download: string }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ href: this.href, download: this.download });
    });
    const blob = new Blob(['{}'], { type: 'application/json' });
    pageDownloads.download(blob, 'race.json');
    expect(create).toHaveBeenCalledWith(blob);
    expect(clicks).toEqual([{ href: 'blob:selvane/1', download: 'race.json' }]);
    expect(document.querySelector('a')).toBeNull();
    vi.advanceTimersByTime(REVOKE_DELAY_MS - 1);
    expect(revoke).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(revoke).toHaveBeenCalledWith('blob:selvane/1');
  });
});
