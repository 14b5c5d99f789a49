// Prism's grammar files only extend the global highlighter; they export nothing.
declare module 'prismjs/components/*';
