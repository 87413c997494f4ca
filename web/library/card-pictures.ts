// Pictures of the local-files cards besides the map tile: a class picture for the Knarr and the Dragon and a stock
// sailing picture. Each address is a page setting (`__SELVANE_SETTINGS__.cardPictures`); the defaults are drawn
// here and travel with the page, so the cards need no network.

export interface CardPictures {
  knarr: string;
  dragon: string;
  stock: string;
}

function picture(sky: string, sea: string, hull: string, sails: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 340 180" preserveAspectRatio="xMidYMid slice">
<defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${sky}"/><stop offset="1" stop-color="#e0f2fe"/></linearGradient></defs>
<rect width="340" height="180" fill="url(#s)"/><rect y="120" width="340" height="60" fill="${sea}"/>
<path d="M0 132 Q40 126 80 132 T160 132 T240 132 T340 132" stroke="#ffffff55" stroke-width="2" fill="none"/>
${sails}<path d="M120 122 L232 122 L218 134 L134 134 Z" fill="${hull}"/></svg>`;
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;
}

export const DEFAULT_CARD_PICTURES: Readonly<CardPictures> = Object.freeze({
  // Knarr: one tall gaff-free main and a jib over a varnished hull.
  knarr: picture('#7dd3fc', '#0e7490', '#92400e', '<path d="M178 118 L178 26 L226 118 Z" fill="#f8fafc"/><path d="M172 118 L172 44 L134 118 Z" fill="#e2e8f0"/>'),
  // Dragon: a slim dark hull under a high-aspect rig.
  dragon: picture('#93c5fd', '#1e3a8a', '#0f172a', '<path d="M180 118 L180 18 L222 118 Z" fill="#f1f5f9"/><path d="M175 118 L175 50 L140 118 Z" fill="#cbd5e1"/>'),
  stock: picture('#bae6fd', '#0369a1', '#f8fafc', '<path d="M182 118 L182 30 L230 118 Z" fill="#fef3c7"/><path d="M176 118 L176 56 L142 118 Z" fill="#fde68a"/>'),
});

const WEB_OR_DATA = /^(https?:\/\/|data:image\/)/i;

/** The pictures in force: each setting that is a web or picture-data address, else the default. */
export function cardPictures(): CardPictures {
  const settings = (globalThis as { __SELVANE_SETTINGS__?: { cardPictures?: Partial<CardPictures> } }).__SELVANE_SETTINGS__;
  const set = settings?.cardPictures ?? {};
  const pick = (k: keyof CardPictures) => (typeof set[k] === 'string' && WEB_OR_DATA.test(set[k]!) ? set[k]! : DEFAULT_CARD_PICTURES[k]);
  return { knarr: pick('knarr'), dragon: pick('dragon'), stock: pick('stock') };
}
