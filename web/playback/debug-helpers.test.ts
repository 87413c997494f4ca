import { describe, expect, it } from 'vitest';
import { CourseManager } from '../core/course-store';
import { publishDebugFunctions } from './debug-helpers';
import { MemoryStorage, quietStore } from './test-harness';

function page(opts: { division?: string | null; eventId?: string | null; service?: boolean } = {}) {
  const store = quietStore();
  const storage = new MemoryStorage();
  const managers: (string | null | undefined)[] = [];
  const cm = new CourseManager(opts.eventId ?? '', { storage: () => storage, division: () => opts.division ?? null });
  const lines: unknown[][] = [];
  const files: [string, string][] = [];
  const g: Record<string, unknown> = {};
  publishDebugFunctions(g, {
    store,
    storage: () => storage,
    getCourseManager: (id) => (managers.push(id), cm),
    currentEventId: opts.service ? () => opts.eventId : undefined,
    console: { log: (...a: unknown[]) => void lines.push(a) },
    download: (text, name) => void files.push([name, text]),
  });
  return { g, store, storage, cm, lines, files, managers };
}

describe('debugCourse and debugToFile', () => {
  it('run with no event loaded and report empty data', () => {
    const p = page();
    (p.g.debugCourse as () => void)();
    expect(p.managers).toEqual(['']);
    expect(p.lines).toEqual([
      ['=== DEBUG COURSE INFO ==='],
      ['Race Index:', 0],
      ['No course data found for this race'],
      ['State - fleet:', {}],
      ['State - activeRaceIndex:', 0],
      ['CourseManager - startLine:', { rc: null, pin: null }],
      ['CourseManager - all positions:', null],
      ['CourseManager - full course:', null],
      ['=== END DEBUG ==='],
    ]);
    (p.g.debugToFile as () => void)();
    expect(p.files).toHaveLength(1);
    expect(p.files[0][0]).toBe('debug-output.txt');
    expect(p.files[0][1]).toBe(
      ['=== DEBUG OUTPUT ===', 'Race Index: 0', 'Course: null', 'Start Line: {\n  "rc": null,\n  "pin": null\n}', 'Fleet: {}', 'Frozen: null', '=== END DEBUG ==='].join('\n'),
    );
    expect(p.lines.at(-1)).toEqual([p.files[0][1]]);
  });

  it("find a division's race record under the key with the division suffix", () => {
    const p = page({ division: 'J/70 Open', eventId: 'EV9', service: true });
    p.store.set('activeRaceIndex', 2);
    p.cm.setPosition('manual_pin', 55.1, 12.2, 'pin', 'Pin', 2);
    expect([...p.storage.data.keys()]).toContain('ostrand_course_EV9_Race2_j/70_open');
    (p.g.debugCourse as () => void)();
    expect(p.managers).toEqual(['EV9']);
    expect(p.lines[1]).toEqual(['Race Index:', 2]);
    expect(p.lines[2]).toEqual(['Course data from localStorage:', { positions: { manual_pin: { lat: 55.1, lon: 12.2, role: 'pin', sail: 'Pin' } }, source: 'verified' }]);
    (p.g.debugToFile as () => void)();
    expect(p.files[0][1]).toContain('Race Index: 2\nCourse: {\n  "positions": {\n    "manual_pin": {');
  });
});
