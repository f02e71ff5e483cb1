// Debian's Chromium, headless, for the page tests. This machine reaches no
// network beyond its package mirrors, so every background connection is off;
// Playwright gives the browser a fresh profile directory of its own and
// removes it when the browser closes. No browser is ever downloaded.
import { chromium } from 'playwright-core';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
  '--no-first-run',
];

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
}
