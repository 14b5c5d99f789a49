document.getElementById('cancelled').addEventListener('click', (e) => e.preventDefault());
// Same-tab navigation away from the program is refused by the window; keep the page either way.
document.getElementById('same-tab').addEventListener('click', () => { window.sameTabClicked = true; });
