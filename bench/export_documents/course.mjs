// The benchmarks' 12-module course: about 120 KB of lessons with 24 tables, 24 code blocks,
// formulas and 12 photo figures, as a course record.

const F = '```';
function lesson(n) {
  const parts = [`# Module ${n}: Tides, part ${n}`, ''];
  for (let s = 1; s <= 4; s++) {
    parts.push(`## Section ${n}.${s}`, '');
    parts.push(
      `The moon's pull on the ocean falls with the square of the distance, so the near side feels $\\frac{G M}{r^2}$ while the far side feels less; that difference, about $\\frac{2 G M R}{r^3}$, raises two bulges. **Spring tides** come when the sun and the moon line up and their pulls add, and *neap tides* when they pull at right angles. Harbour pilots read tide tables with $h(t) = A \\cos(\\omega t + \\phi)$ and plan around the fortnightly rhythm, because the depth over a sandbar can differ by metres [${s}].`,
      '',
      '- The near side of the Earth is pulled harder than its centre.',
      '- The far side is pulled less, so the water there is left behind.',
      '- Two bulges mean two high tides a day on most shores.',
      '- The sun adds a smaller pair of bulges, a little under half the size of the moon\'s.',
      '',
    );
    if (s <= 2) {
      parts.push('| Place | High water | Low water | Range (m) |', '|---|---|---|---|');
      for (let r = 1; r <= 6; r++) parts.push(`| Harbour ${r} | 0${r}:15 | ${r + 6}:40 | ${(r * 1.7).toFixed(1)} |`);
      parts.push('');
      parts.push(`${F}python`);
      for (let l = 0; l < 14; l++) parts.push(l % 3 ? `    level = mean + amplitude * cos(omega * t${l} + phase)  # step ${l}` : `def tide_${s}_${l}(t):`);
      parts.push(F, '');
    }
    if (s === 3) parts.push(`![Tidal bulges around the Earth, module ${n}](photo:tidal bulge ${n})`, '');
    parts.push(
      `> A tide table lists both kinds of tide, and the moon phase printed beside it tells you which week you are in (module ${n}).`,
      '',
      `Module ${n}, section ${s}: the Bay of Fundy has the largest range on Earth, over 16 m, because the bay's natural period of oscillation is close to the 12.4-hour period of the tide; resonance amplifies the small push each cycle gives. The same effect, smaller, shapes tides in every gulf and estuary, where the coastline funnels the incoming water and raises it higher than the open ocean ever does. Tidal bulge, spring tide and neap tide are the words to keep.`,
      '',
      `Why two high tides and not one? Picture the Earth and the moon falling around their common centre of mass: every part of the Earth moves on the same circle, so every part feels the same centrifugal push, $a_c = \\omega^2 d$, while the moon's pull varies from side to side. Where the pull exceeds the push the water heaps towards the moon; where the push wins it heaps away from it. The Earth turns under both bulges once a day, so a harbour passes through two highs and two lows, about 12 hours and 25 minutes apart, since the moon moves on along its orbit while the Earth turns [${s + 1}].`,
      '',
    );
  }
  parts.push(`${F}study`, JSON.stringify({ terms: [{ term: 'Tidal bulge' }, { term: `Spring tide ${n}` }, { term: `Neap tide ${n}` }] }), F);
  return parts.join('\n');
}

export const course = {
  id: 'bench',
  topic: 'Tides of the world',
  expanded: false,
  presetStyle: '',
  presetDepth: '',
  updatedAt: 0,
  plan: null,
  modules: Array.from({ length: 12 }, (_, i) => ({
    number: i + 1,
    title: `Tides, part ${i + 1}`,
    messages: [{ id: `m${i}`, role: 'assistant', content: lesson(i + 1) }],
  })),
};
