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

// One line under each effect's name: what it shows.
const EFFECT_DESCRIPTIONS = {
  en: {
    168: 'A bar in every key column rises with its part of the sound and sinks slowly.',
    169: 'Rings of keys swell from the centre with the loudness; the outermost one flashes white.',
    170: 'Every key row is a level bar for one part of the sound, growing from the left.',
    171: 'The whole keyboard in one colour that brightens with the music and slowly changes hue.',
    172: 'Columns rise and fall with the loudness and flow from left to right.',
    173: 'Flowers of key rings bloom with the loudness and move across the keyboard.',
    174: 'A wave of keys travels across the keyboard, taller when the music is louder.',
    175: 'Like Gurgling Stream, with only the top key of each column lit.',
    180: 'No lighting: the keys stay dark.',
    428: 'A moving picture of the spectrum, the bass as a bar along the top row.',
  },
  zh: {
    168: '每一列按键是一根光柱，随对应的声音频段升起，再缓缓落下。',
    169: '按键光环随响度从中心向外扩张，最外圈闪白光。',
    170: '每一行按键是一段声音频率的电平条，从左向右伸展。',
    171: '整个键盘同一种颜色，随音乐变亮，色调缓缓变化。',
    172: '按键列随响度起伏，并从左向右流动。',
    173: '按键环组成的花朵随响度绽放，并在键盘上移动。',
    174: '一道按键波浪横穿键盘，音乐越响波幅越大。',
    175: '与潺潺溪流相同，但每列只点亮最高的按键。',
    180: '不显示灯效，按键保持熄灭。',
    428: '流动的频谱画面，低音显示为顶行的光条。',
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

// The keyboard models the program has layouts for, by device code.
const MODEL_NAMES = {
  en: {
    '0f00000000e7': 'Reference model',
    '0a0000011087': 'Tenkeyless, 87 keys',
    '0f0000011088': 'Tenkeyless with knob column',
    '0a0000011096': '96 % (one column of seven keys)',
    '0f0000011098': '96 %',
    '0a0000011104': 'Full size, 104 keys',
    '0f0000011108': 'Full-size ISO',
    '0a0000011061': '65 %, no function row',
    '0f0000011187': 'Tenkeyless',
  },
  zh: {
    '0f00000000e7': '参考型号',
    '0a0000011087': '87 键（无数字区）',
    '0f0000011088': '无数字区（带旋钮列）',
    '0a0000011096': '96% 配列（一列七键）',
    '0f0000011098': '96% 配列',
    '0a0000011104': '全尺寸 104 键',
    '0f0000011108': '全尺寸 ISO',
    '0a0000011061': '65% 配列（无功能键行）',
    '0f0000011187': '无数字区',
  },
};

const TEXTS = {
  en: {
    title: 'Music lighting',
    subtitle: 'Your keyboard lights up with whatever the computer plays.',
    connConnected: 'Connected to the lighting program',
    connTaken: 'Another tab is in charge',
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
    lastUsed: 'Last time you used {model} on {keyboard} with {effect}.',
    restore: 'Use it again',
    effectHeading: 'Effect',
    effectHint: 'Choose a keyboard first.',
    colourLabel: 'Colour',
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
    modelNamed: '{name} ({code})',
    modelUnknown: 'Model {code}',
    modelFound: 'This keyboard says it is the model “{name}”; it is chosen for you.',
    modelOther: 'This keyboard says it is “{name}”: the model chosen here differs.',
    modelNotTold: 'This keyboard did not say which model it is: choose its model by hand.',
    modelAsking: 'Asking the keyboard which model it is…',
    modelMismatch:
      'The model does not match this keyboard: it says it is “{found}”, not “{chosen}”. Choose “{found}”.',
    modelRefused:
      'The keyboard is plugged in but did not accept the model “{chosen}”: the model does not match. Choose another model.',
    deviceGone: 'Keyboard disconnected. Plug it back in: the lighting resumes by itself.',
    deviceBack: 'Keyboard reconnected.',
    mixLabel: 'Colour cycle',
    mixOn: 'Colour cycle is on: the keys run through many colours. Turn it off to choose one colour.',
    mixOff: 'Every lit key shows this colour.',
    sensitivityLabel: 'Sensitivity',
    sensitivityHint: 'How strongly the keys answer the music: higher lights more keys, also for quiet music.',
    low: 'low',
    high: 'high',
    controlsOff: 'No effect runs, so it has nothing to set; the brightness still applies.',
    controlsOwnColours: 'This effect picks its colours from the colour wheel by itself: there is no colour or palette to choose.',
    controlsPalette: 'The colours come from the palette: the colour picker and colour cycle do not apply to this effect.',
    mirrorStaleOffline: 'Not live: the connection to the lighting program is lost. This is the last picture it sent.',
    mirrorStaleTaken: 'Not live: another tab gets the pictures now.',
    mirrorStaleFrames: 'Not live: no picture from the lighting program for more than a second.',
    permissionTitle: 'No permission to use {names}',
    permissionIntro:
      'Linux lets the program open the keyboard only with a udev rule for its vendor id. Save this rule as a file in /etc/udev/rules.d/:',
    permissionCommands: 'or run these commands, which write the rule and load it:',
    permissionReplug: 'Then unplug the keyboard and plug it back in; it appears here by itself.',
    permissionInstalled:
      'The program was installed by its package as {path}; this rule is all it needs to use the keyboard.',
    copy: 'Copy',
    copied: 'Copied',
    copyFailed: 'Select the text and copy it by hand',
    paletteLabel: 'Palette',
    paletteChosen: 'Palette: {name}',
    brightnessLabel: 'Brightness',
    idleLabel: 'Idle look',
    idleDark: 'Dark',
    idleStatic: 'Static colour',
    idleBreathing: 'Breathing',
    idleOwnColour: 'Own colour',
    idleColourLabel: 'Colour',
    idleBrightnessLabel: 'Idle brightness',
    idleHint: 'What the keys show while nothing plays; the music takes over as soon as it starts.',
    noKeyboardOption: 'None found',
    about: 'Version {version} · log: {log}',
    controlledBy: 'Controlled by {name}',
    openRgbHeading: 'Other RGB programs (OpenRGB)',
    openRgbHint:
      'OpenRGB, Home Assistant, Artemis and other programs that speak the OpenRGB SDK can see this keyboard, set its colours and choose its music effects.',
    openRgbEnabled: 'Let other RGB programs control the keyboard',
    openRgbPort: 'Port',
    openRgbOthers: 'Allow other computers',
    openRgbWarning:
      'Other computers are allowed: the protocol has no password, so anyone on your network can change the lighting.',
    openRgbAddress: 'Address to give a client: {address}',
    openRgbClients: 'Connected: {names}',
    openRgbNoClients: 'No program connected.',
    openRgbOff: 'Off: no other program can reach the keyboard.',
    openRgbPortTaken:
      'Port {port} is already in use, perhaps by OpenRGB\'s own SDK server. Stop that server or choose another port here.',
    openRgbFailed: 'The server could not start: {error}',
    levelLabel: 'Sound',
    levelText: 'Sound level {value} %',
    silenceHint:
      'Play some music: the keys light up with whatever the computer plays. Nothing is playing right now (or the sound is muted).',
    mirrorLabel: 'Live view of the keyboard: {keys} keys, {lit} lit.',
    notBuilt: 'not available yet',
    effectsNotBuilt: 'Effects marked “not available yet” are not part of this version of the program.',
    code10NotBuilt: 'This effect is not available in this version of the program yet.',
    queued: 'Not connected: your choice is kept and sent as soon as the connection is back.',
    takenOver:
      'Another tab (or window) has taken over the lighting program; this one gets no answers now.',
    takeBack: 'Use this tab',
    settingsNotSaved:
      'Your settings could not be saved (is the disk full?). The keyboard works, but this choice will be forgotten when the program restarts.',
    demoBanner:
      'Demo: a simulated keyboard dances to the program’s own demo track, with no keyboard and no music needed. Nothing is saved to your settings. Start the program without --demo to light your own keyboard.',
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
    connTaken: '另一个标签页正在控制',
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
    lastUsed: '上次使用：{keyboard} 上的 {model}，灯效 {effect}。',
    restore: '再次使用',
    effectHeading: '灯效',
    effectHint: '请先选择键盘。',
    colourLabel: '颜色',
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
    modelNamed: '{name}（{code}）',
    modelUnknown: '型号 {code}',
    modelFound: '此键盘报告其型号为“{name}”，已为您选好。',
    modelOther: '此键盘报告其型号为“{name}”，与此处选择的型号不同。',
    modelNotTold: '此键盘没有报告型号，请手动选择型号。',
    modelAsking: '正在询问键盘型号…',
    modelMismatch: '型号与此键盘不符：键盘报告为“{found}”，而不是“{chosen}”。请选择“{found}”。',
    modelRefused: '键盘已插好，但不接受型号“{chosen}”：型号不符，请选择其他型号。',
    deviceGone: '键盘已断开。请重新插入键盘，灯效会自动恢复。',
    deviceBack: '键盘已重新连接。',
    mixLabel: '颜色循环',
    mixOn: '颜色循环已开启：按键依次显示多种颜色。关闭后可选择单一颜色。',
    mixOff: '所有亮起的按键都显示此颜色。',
    sensitivityLabel: '灵敏度',
    sensitivityHint: '按键对音乐的反应强度：越高亮起的按键越多，安静的音乐也能点亮。',
    low: '低',
    high: '高',
    controlsOff: '没有运行灯效，无需设置灯效参数；亮度仍然有效。',
    controlsOwnColours: '此灯效自行从色轮取色，无需选择颜色或配色。',
    controlsPalette: '颜色来自配色；颜色选择和颜色循环对此灯效无效。',
    mirrorStaleOffline: '不是实时画面：与灯效程序的连接已断开，这是它最后发送的画面。',
    mirrorStaleTaken: '不是实时画面：画面现在发送给另一个标签页。',
    mirrorStaleFrames: '不是实时画面：灯效程序已超过一秒没有发送画面。',
    permissionTitle: '没有权限使用 {names}',
    permissionIntro: 'Linux 只有在为键盘的厂商 ID 添加 udev 规则后才允许程序打开键盘。请将此规则保存为 /etc/udev/rules.d/ 中的文件：',
    permissionCommands: '或运行以下命令，写入并加载该规则：',
    permissionReplug: '然后拔下键盘再重新插入，它会自动出现在这里。',
    permissionInstalled: '程序已由软件包安装为 {path}；只需这条规则即可使用键盘。',
    copy: '复制',
    copied: '已复制',
    copyFailed: '请选中文字后手动复制',
    paletteLabel: '配色',
    paletteChosen: '配色：{name}',
    brightnessLabel: '亮度',
    idleLabel: '静音时灯效',
    idleDark: '熄灭',
    idleStatic: '静态颜色',
    idleBreathing: '呼吸',
    idleOwnColour: '自选颜色',
    idleColourLabel: '颜色',
    idleBrightnessLabel: '静音时亮度',
    idleHint: '没有声音时键盘显示的灯光；音乐一响即恢复律动。',
    noKeyboardOption: '未发现键盘',
    about: '版本 {version} · 日志：{log}',
    controlledBy: '由 {name} 控制',
    openRgbHeading: '其他 RGB 程序（OpenRGB）',
    openRgbHint: 'OpenRGB、Home Assistant、Artemis 等支持 OpenRGB SDK 的程序可以看到这把键盘、设置颜色并选择音乐灯效。',
    openRgbEnabled: '允许其他 RGB 程序控制键盘',
    openRgbPort: '端口',
    openRgbOthers: '允许其他电脑连接',
    openRgbWarning: '已允许其他电脑连接：该协议没有密码，同一网络中的任何人都能改变灯光。',
    openRgbAddress: '客户端填写的地址：{address}',
    openRgbClients: '已连接：{names}',
    openRgbNoClients: '没有程序连接。',
    openRgbOff: '已关闭：其他程序无法访问键盘。',
    openRgbPortTaken: '端口 {port} 已被占用（可能是 OpenRGB 自己的 SDK 服务器）。请停止该服务器，或在这里换一个端口。',
    openRgbFailed: '服务器无法启动：{error}',
    levelLabel: '声音',
    levelText: '声音强度 {value}%',
    silenceHint: '请播放音乐：按键会随电脑播放的声音亮起。现在没有声音在播放（或已静音）。',
    mirrorLabel: '键盘实时预览：{keys} 个按键，{lit} 个亮起。',
    notBuilt: '暂不可用',
    effectsNotBuilt: '标有“暂不可用”的灯效尚未包含在此版本的程序中。',
    code10NotBuilt: '此版本的程序暂不提供该灯效。',
    queued: '未连接：您的选择已保留，连接恢复后立即发送。',
    takenOver: '另一个标签页（或窗口）已接管灯效程序，本页现在收不到回应。',
    takeBack: '使用本页',
    settingsNotSaved: '设置未能保存（磁盘是否已满？）。键盘照常工作，但程序重启后会忘记这次的选择。',
    demoBanner:
      '演示模式：一块模拟键盘随程序自带的演示音乐亮起，无需键盘，也无需播放音乐。不会保存到您的设置。不带 --demo 启动程序即可点亮您自己的键盘。',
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

export function effectDescription(mode, language = lang) {
  return EFFECT_DESCRIPTIONS[language][mode] ?? '';
}

export function paletteNames(language = lang) {
  return PALETTE_NAMES[language];
}

export function modelName(code, language = lang) {
  return MODEL_NAMES[language][code] ?? null;
}

// The model as the lists show it: its name and code, or the code alone.
export function modelLabel(code, language = lang) {
  const name = modelName(code, language);
  return name ? t('modelNamed', { name, code }, language) : t('modelUnknown', { code }, language);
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
