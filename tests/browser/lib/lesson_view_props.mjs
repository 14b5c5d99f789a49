// The main views' properties for the lesson view of one course, as the page's automation fixture
// mounts them: `shown` names the course and module, `fields` replaces any other property.

export const lesson_view_props = (shown, fields = {}) => ({
  shown: { view: 'curriculum', chat: null, activeTabId: 'tab-a', ...shown },
  composerText: '',
  model: 'openai/gpt-4o',
  models: ['openai/gpt-4o'],
  jobs: [],
  localJobRunning: false,
  background: [],
  courses: [shown.course],
  chats: [],
  tabs: [],
  cloudOffer: null,
  stats: null,
  teacher: { name: '', photoDataUrl: '' },
  theme: 'dark',
  webResearch: 'auto',
  ...fields,
});
