// Texts of the page in English and Chinese, and the sentences that explain
// the program's reply codes. The language follows the browser.

const EFFECT_NAMES = {
  en: {
    168: 'Dance Soft',
    169: 'Dazzling Rock',
    170: 'Clouds Rise and Snow Fly',
    171: 'Light Field Change',
    172: 'Gurgling Stream',
    173: 'Blooming Passion',
    174: 'Sine',
    175: 'Gurgling Stream (peaks)',
    180: 'Off',
    428: 'Dynamic Spectrum',
  },
  zh: {
    168: '轻柔舞动',
    169: '光彩夺目-摇滚',
    170: '云起雪飞',
    171: '光场变幻',
    172: '潺潺溪流',
    173: '百花争艳-激情',
    174: '正弦波',
    175: '潺潺溪流（峰值）',
    180: '关闭',
    428: '动态频谱',
  },
};

const PALETTE_NAMES = {
  en: [
    'Black (nothing lit)',
    'Green, yellow, red',
    'Rainbow, red first',
    'Rainbow, magenta first',
    'Turning colour wheel',
    'Cycling colour',
    'White',
    'Red',
    'Orange',
    'Yellow',
    'Green',
    'Blue',
    'Cyan',
    'Violet',
    'Green, white, red',
    'Blue, cyan, white',
    'Red, white, blue',
    'Rainbow waves',
    'Moving rainbow',
    'Colour wheel from below',
    'Slowly cycling colour',
  ],
  zh: [
    '黑色（不亮）',
    '绿-黄-红',
    '彩虹（红色起）',
    '彩虹（品红起）',
    '旋转色轮',
    '循环变色',
    '白色',
    '红色',
    '橙色',
    '黄色',
    '绿色',
    '蓝色',
    '青色',
    '紫色',
    '绿-白-红',
    '蓝-青-白',
    '红-白-蓝',
    '彩虹波浪',
    '流动彩虹',
    '底部色轮',
    '缓慢变色',
  ],
};

const TEXTS = {
  en: {
    title: 'Music lighting',
    subtitle: 'Your keyboard lights up with whatever the computer plays.',
    connConnected: 'Connected to the lighting program',
    connConnecting: 'Connecting to the lighting program…',
    connRetry: 'The lighting program is not reachable. Is it running? Trying again in {s} s.',
    keyboardHeading: 'Keyboard',
    keyboardLabel: 'Keyboard found',
    modelLabel: 'Model',
    useKeyboard: 'Use this keyboard',
    noPermission: 'no permission: add the udev rule',
    refresh: 'Search again',
    noKeyboards: 'No keyboard found. Plug it in and press “Search again”.',
    noModels: 'The program knows no keyboard model.',
    cable: 'cable',
    wireless: 'wireless receiver',
    unnamed: 'Keyboard',
    modelKnown: '(this keyboard)',
    lastUsed: 'Last time you used {model} on {keyboard} with {effect}.',
    restore: 'Use it again',
    effectHeading: 'Effect',
    effectHint: 'Choose a keyboard first.',
    colourLabel: 'Colour',
    mixLabel: 'Mix (many colours)',
    dbLabel: 'Sensitivity (Db)',
    paletteLabel: 'Colours (ColorTyp)',
    mirrorHeading: 'Live view',
    mirrorHint: 'What the keyboard shows right now.',
    mirrorEmpty: 'The live view appears once a keyboard is chosen.',
    keyboardInUse: '{name} is in use.',
    effectInUse: 'Effect: {name}.',
    working: 'Working…',
    noAnswer:
      'The program did not answer. Another copy of this page may be open (only the page opened last gets answers): close it, then reload this page.',
    unsupportedCommand:
      'This version of the lighting program cannot do that yet. Please update the program.',
    notSent: 'That request could not be sent.',
    disconnected: 'The connection was lost; your choices will be sent again when it is back.',
    code0: 'Done.',
    code1: 'The keyboard choice was incomplete or malformed.',
    code2ChangeDevice: 'The program has no layout for this keyboard model, so it cannot light it.',
    code2Effects: 'No keyboard is in use yet, or its model offers no effects.',
    code2Layout: 'The program has no layout for this keyboard model.',
    code6: 'The effect settings were incomplete.',
    code7: 'The layout file of the keyboard in use is missing from the program.',
    code8:
      'No audio output device was found. The effects need a speaker or headphone output that plays sound.',
    code9: 'The keyboard was not found or could not be opened. Check that it is plugged in.',
    code10: 'The program did not understand the request.',
    code10ChangeEffect: 'This keyboard does not support that effect.',
    code43690: 'This keyboard is already in use.',
    codeOther: 'Unexpected answer from the program (code {code}).',
  },
  zh: {
    title: '音乐律动灯效',
    subtitle: '键盘随电脑播放的声音亮起。',
    connConnected: '已连接灯效程序',
    connConnecting: '正在连接灯效程序…',
    connRetry: '无法连接灯效程序，请确认程序已运行。{s} 秒后重试。',
    keyboardHeading: '键盘',
    keyboardLabel: '发现的键盘',
    noPermission: '无权限：请添加 udev 规则',
    modelLabel: '型号',
    useKeyboard: '使用此键盘',
    refresh: '重新查找',
    noKeyboards: '没有发现键盘。请插入键盘后点击“重新查找”。',
    noModels: '程序中没有可用的键盘型号。',
    cable: '有线',
    wireless: '无线接收器',
    unnamed: '键盘',
    modelKnown: '（此键盘）',
    lastUsed: '上次使用：{keyboard} 上的 {model}，灯效 {effect}。',
    restore: '再次使用',
    effectHeading: '灯效',
    effectHint: '请先选择键盘。',
    colourLabel: '颜色',
    mixLabel: '混色（多种颜色）',
    dbLabel: '灵敏度 (Db)',
    paletteLabel: '配色 (ColorTyp)',
    mirrorHeading: '实时预览',
    mirrorHint: '键盘此刻显示的灯光。',
    mirrorEmpty: '选择键盘后显示实时预览。',
    keyboardInUse: '正在使用 {name}。',
    effectInUse: '灯效：{name}。',
    working: '处理中…',
    noAnswer:
      '程序没有回应。可能另开了一个本页面（只有最后打开的页面能收到回应）：请关闭它，然后刷新本页。',
    unsupportedCommand: '当前版本的灯效程序还不支持此操作，请更新程序。',
    notSent: '请求无法发送。',
    disconnected: '连接已断开；恢复连接后会重新发送您的选择。',
    code0: '完成。',
    code1: '键盘选择的参数不完整或有误。',
    code2ChangeDevice: '程序中没有此键盘型号的布局，无法点亮它。',
    code2Effects: '尚未使用键盘，或该型号没有可用灯效。',
    code2Layout: '程序中没有此键盘型号的布局。',
    code6: '灯效参数不完整。',
    code7: '程序中缺少当前键盘的布局文件。',
    code8: '没有发现音频输出设备。灯效需要正在播放声音的扬声器或耳机输出。',
    code9: '没有找到键盘或无法打开键盘，请检查键盘是否已插好。',
    code10: '程序无法理解该请求。',
    code10ChangeEffect: '此键盘不支持该灯效。',
    code43690: '此键盘已在使用中。',
    codeOther: '程序返回了意外的结果（代码 {code}）。',
  },
};

export function pickLanguage(tag) {
  return String(tag || '')
    .toLowerCase()
    .startsWith('zh')
    ? 'zh'
    : 'en';
}

export const lang = pickLanguage(globalThis.navigator && navigator.language);

export function t(key, vars = {}, language = lang) {
  const text = TEXTS[language][key] ?? TEXTS.en[key] ?? key;
  return text.replace(/\{(\w+)\}/g, (_, name) => String(vars[name] ?? ''));
}

export function effectName(mode, language = lang) {
  const name = EFFECT_NAMES[language][mode];
  return name ?? `${language === 'zh' ? '灯效' : 'Effect'} ${mode}`;
}

export function paletteNames(language = lang) {
  return PALETTE_NAMES[language];
}

// One sentence for a reply code; some codes mean different things depending
// on the command that was answered.
export function codeSentence(code, cmd, language = lang) {
  switch (code) {
    case 0:
      return t('code0', {}, language);
    case 1:
      return t('code1', {}, language);
    case 2:
      if (cmd === 'ChangeDevice') return t('code2ChangeDevice', {}, language);
      if (cmd === 'GetLayout') return t('code2Layout', {}, language);
      return t('code2Effects', {}, language);
    case 6:
    case 7:
    case 8:
    case 9:
    case 43690:
      return t(`code${code}`, {}, language);
    case 10:
      return t(cmd === 'ChangeEffect' ? 'code10ChangeEffect' : 'code10', {}, language);
    default:
      return t('codeOther', { code }, language);
  }
}

// Fills every element that carries data-t with its text.
export function translateDocument(doc) {
  doc.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  for (const el of doc.querySelectorAll('[data-t]')) el.textContent = t(el.dataset.t);
  doc.title = t('title');
}
