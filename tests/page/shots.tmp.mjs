import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchChromium } from './browser.mjs';
import { startProgram, stopProgram, writeMusic } from './program.mjs';
const CODE = '0f00000000e7';
const work = mkdtempSync(join(tmpdir(), 'kyrex-shots-'));
const wav = join(work, 'music.wav');
writeMusic(wav, 60, 5);
const dir = join(work, 'data', 'QZuMusicKyrexPlug');
mkdirSync(dir, { recursive: true });
const load = JSON.stringify({ Cmd: 'ChangeDevice', CmdId: 6, Data: { ConnectType: 'Cable', Pid: '9001', Uuid: '0x' + CODE, Vid: '1a2c' } });
writeFileSync(join(dir, 'data.ini'), `[default]\nLoad="${load.replaceAll('"', '\\"')}"\n\n[AudioParam]\nDefaultAudio=172\nBrightness=35\nMColour=false\nLabelColorMap="0,64,255"\n`);
const program = await startProgram({ work, logPath: '/tmp/wt31/shots-program.log', env: { KYREX_SIM_KEYBOARDS: `${CODE},1a2c,9001,cable`, KYREX_AUDIO_SOURCE: `file:${wav}` } });
const browser = await launchChromium();
for (const [w, h] of [[1280, 800], [1920, 1080], [360, 740]]) {
  const ctx = await browser.newContext({ viewport: { width: w, height: h } });
  const page = await ctx.newPage();
  await page.goto('http://127.0.0.1:5170/');
  await page.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 0, null, { timeout: 20000 });
  await new Promise((r) => setTimeout(r, 500));
  const top = await page.$eval('#mirror', (el) => el.getBoundingClientRect().top);
  const scrollW = await page.evaluate(() => document.documentElement.scrollWidth);
  console.log(`${w}x${h}: mirror top ${Math.round(top)} px, scrollWidth ${scrollW}`);
  await page.screenshot({ path: `/tmp/wt31/shot-${w}.png` });
  await ctx.close();
}
await browser.close();
await stopProgram(program);
