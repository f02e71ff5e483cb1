// The udev rule that lets the program open a keyboard's hidraw nodes, and the
// commands that install and load it. Vendor ids come from the program's
// device list; anything but four hexadecimal digits is left out, as the text
// ends up in a shell.

export const RULE_FILE = '/etc/udev/rules.d/70-qzumusickyrexplug.rules';

export function vendorIds(devices) {
  const ids = devices
    .filter((d) => d.Reason === 'NoPermission')
    .map((d) => String(d.Vid).toLowerCase())
    .filter((vid) => /^[0-9a-f]{4}$/.test(vid));
  return [...new Set(ids)].sort();
}

export function udevRule(vid) {
  return `KERNEL=="hidraw*", ATTRS{idVendor}=="${vid}", TAG+="uaccess"`;
}

export function udevRules(vids) {
  return vids.map(udevRule).join('\n');
}

export function udevCommands(vids) {
  const lines = vids.map((vid) => `'${udevRule(vid)}'`).join(' ');
  return [
    `printf '%s\\n' ${lines} | sudo tee ${RULE_FILE}`,
    'sudo udevadm control --reload-rules',
    'sudo udevadm trigger --subsystem-match=hidraw',
  ].join('\n');
}
