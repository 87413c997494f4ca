import { describe, expect, it } from 'vitest';
import { parseViewerLink, UnreadableViewerLink } from './viewer-link';

describe('parseViewerLink', () => {
  it.each([
    ['https://viewer.dorozuded.com/watch/abc123/Open', { eventId: 'abc123', division: 'Open' }],
    ['https://viewer.dorozuded.com/watch/abc123/J%2F70%20Open', { eventId: 'abc123', division: 'J/70 Open' }],
    ['watch/abc/Open%20A', { eventId: 'abc', division: 'Open A' }],
    // The query ends the division; the event id is never decoded.
    ['https://v.example/watch/ev%20t/Gold?race=3&t=0', { eventId: 'ev%20t', division: 'Gold' }],
    // Text around the link is ignored, the first occurrence counts.
    ['  see http://127.0.0.1:8787/watch/demo/Open/more and watch/other/B', { eventId: 'demo', division: 'Open' }],
    // A fragment stays part of the division.
    ['https://v.example/watch/e1/Silver#live', { eventId: 'e1', division: 'Silver#live' }],
  ])('%s', (text, want) => {
    expect(parseViewerLink(text)).toEqual(want);
  });

  it.each([
    'https://viewer.dorozuded.com/event/abc123/Open',
    'https://viewer.dorozuded.com/watch/abc123',
    'https://viewer.dorozuded.com/watch/abc123/',
    'https://viewer.dorozuded.com/watch//Open',
    'https://viewer.dorozuded.com/watch/abc123/?x=1',
    'abc123',
  ])('finds no link in %s', (text) => {
    expect(parseViewerLink(text)).toBeNull();
  });

  it.each(['https://v.example/watch/e1/Open%2', 'watch/e1/%E0%A4%A', 'watch/e1/%zz', 'watch/e1/%ED%A0%80'])(
    'refuses %s with a message that names the broken escape',
    (text) => {
      expect(() => parseViewerLink(text)).toThrow(UnreadableViewerLink);
      expect(() => parseViewerLink(text)).toThrow(/has a broken percent escape/);
    },
  );
});
