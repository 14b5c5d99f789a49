// The page's floors, lowest first. A file imports only from its own floor and the floors below
// it; test files and test fixtures may import anything. Any cycle between files fails as well.
// Keep this list and the README's layout in step.
const floors = [
  { name: 'host', path: '^src/host/' },
  { name: 'model', path: '^src/model/' },
  { name: 'text', path: '^src/text/' },
  { name: 'services', path: '^src/(library|pictures|export)/(?!views/)' },
  { name: 'generation', path: '^src/generation/' },
  { name: 'views', path: '^src/(learning|settings|study|workspace|(library|pictures|export)/views)/' },
  { name: 'app', path: '^src/app/' },
  { name: 'entry', path: '^src/[^/]+$' },
];

const tests = '(\\.test\\.tsx?$|/testing/|/fixtures/|__golden__|\\.browser\\.test\\.)';

const upward = floors.slice(0, -1).map((floor, i) => ({
  name: `floor-${floor.name}`,
  comment: `${floor.name} is on a floor below ${floors.slice(i + 1).map((f) => f.name).join(', ')}`,
  severity: 'error',
  from: { path: floor.path, pathNot: tests },
  to: { path: floors.slice(i + 1).map((f) => `(${f.path})`).join('|') },
}));

module.exports = {
  forbidden: [
    ...upward,
    {
      name: 'floor-unknown',
      comment: 'every folder of src/ has a floor in .dependency-cruiser.cjs',
      severity: 'error',
      from: { path: '^src/', pathNot: `${tests}|${floors.map((f) => `(${f.path})`).join('|')}` },
      to: {},
    },
    {
      name: 'no-cycle',
      comment: 'files import each other in a circle',
      severity: 'error',
      from: { path: '^src/', pathNot: tests },
      to: { circular: true, pathNot: tests },
    },
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '(^|/)node_modules/|^dist/' },
    tsPreCompilationDeps: true,
    tsConfig: { fileName: 'tsconfig.json' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs', '.d.ts'] },
  },
};
