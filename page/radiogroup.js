// A set of role="radio" buttons as one radio group (the WAI-ARIA radio group
// pattern): one Tab stop, on the checked button (or the first one when none
// is checked); the arrow keys move to the next or previous button and choose
// it, wrapping round; Home and End choose the first and the last. Disabled
// buttons are passed over.

function choices(container) {
  return [...container.querySelectorAll('[role="radio"]')].filter((b) => !b.disabled);
}

// Gives the checked button the group's one Tab stop; call after any change
// of the buttons or of which one is checked.
export function updateTabStop(container) {
  const all = [...container.querySelectorAll('[role="radio"]')];
  const enabled = choices(container);
  const stop = enabled.find((b) => b.getAttribute('aria-checked') === 'true') ?? enabled[0];
  for (const button of all) button.tabIndex = button === stop ? 0 : -1;
}

// choose(button) is called for the button the keys moved to.
export function radioGroup(container, choose) {
  container.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const items = choices(container);
    if (!items.length) return;
    const at = items.indexOf(document.activeElement);
    let next;
    switch (event.key) {
      case 'ArrowRight':
      case 'ArrowDown':
        next = at < 0 ? 0 : (at + 1) % items.length;
        break;
      case 'ArrowLeft':
      case 'ArrowUp':
        next = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = items.length - 1;
        break;
      default:
        return;
    }
    event.preventDefault();
    items[next].focus();
    choose(items[next]);
  });
}
