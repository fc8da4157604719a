// Svelte compiler settings, read by the Vite plugin and by svelte-check.
export default {
  vitePlugin: {
    // Our components use runes; libraries keep their own mode.
    dynamicCompileOptions: ({ filename }) => (filename.includes('node_modules') ? undefined : { runes: true }),
  },
};
