// Durations, sizes and the dates of the notes in the user's locale.

const formatDuration = (ms) => {
  const total = Math.round(Number(ms) / 1000) || 0;
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = String(total % 60).padStart(2, '0');
  return hours > 0 ? `${hours}:${String(minutes).padStart(2, '0')}:${seconds}` : `${minutes}:${seconds}`;
};
const formatSize = (bytes) => {
  let value = Number(bytes);
  if (!(value > 0)) return '';
  const units = ['bytes', 'KB', 'MB', 'GB'];
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${value} bytes`;
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
};

const PATTERN = /^(?:'(?:[^']|'')*'|y+|M+|L+|d+|[^A-Za-z'])+$/;
const PATTERN_TOKEN = /'(?:[^']|'')*'|y+|M+|L+|d+|[^A-Za-z']/g;

// Date settings and formatters, made once per mount.
const makeDates = () => {
  const raw = window.notebookDateLocale;
  const settings = raw && typeof raw === 'object' ? raw
    : { locale: typeof window.notebookLocale === 'string' ? window.notebookLocale.split('@')[0] : '' };
  const localeTag = typeof settings.locale === 'string' && settings.locale !== '' ? settings.locale : undefined;
  const calendar = settings.calendar || undefined;
  const hourCycle = settings.hourCycle || undefined;
  const make = (options, withCycle) => {
    const base = { ...options };
    if (withCycle && hourCycle) base.hourCycle = hourCycle;
    try {
      return new Intl.DateTimeFormat(localeTag, calendar ? { ...base, calendar } : base);
    } catch {
      try {
        return new Intl.DateTimeFormat(localeTag, base);
      } catch {
        try {
          return new Intl.DateTimeFormat(undefined, base);
        } catch {
          // An hour cycle the platform refuses: the options alone.
          return new Intl.DateTimeFormat(undefined, options);
        }
      }
    }
  };
  // Each formatter is made when first used: making one takes milliseconds,
  // and a locale with its own date pattern never uses some of them.
  const lazy = (options, withCycle = false) => {
    let formatter = null;
    const made = () => (formatter ??= make(options, withCycle));
    return { format: (date) => made().format(date), formatToParts: (date) => made().formatToParts(date) };
  };
  const mediumDate = lazy({ dateStyle: 'medium' }, false);
  const mediumTime = lazy({ timeStyle: 'medium' }, true);
  const mediumDateTime = lazy({ dateStyle: 'medium', timeStyle: 'medium' }, true);
  const pattern = typeof settings.mediumDatePattern === 'string' && PATTERN.test(settings.mediumDatePattern)
    ? settings.mediumDatePattern : null;
  const parts = pattern ? {
    year: lazy({ year: 'numeric' }), year2: lazy({ year: '2-digit' }),
    month: lazy({ month: 'numeric' }), month2: lazy({ month: '2-digit' }),
    monthShort: lazy({ month: 'short' }), monthLong: lazy({ month: 'long' }),
    day: lazy({ day: 'numeric' }), day2: lazy({ day: '2-digit' }),
  } : null;
  const field = (formatter, type, date) => formatter.formatToParts(date).find((p) => p.type === type)?.value ?? '';
  const patternDate = (date) => pattern.replace(PATTERN_TOKEN, (token) => {
    if (token.startsWith("'")) return token.length === 2 ? "'" : token.slice(1, -1).replace(/''/g, "'");
    const n = token.length;
    switch (token[0]) {
      case 'y': return field(n === 2 ? parts.year2 : parts.year, 'year', date);
      case 'M':
      case 'L':
        return field(n === 1 ? parts.month : n === 2 ? parts.month2 : n === 3 ? parts.monthShort : parts.monthLong,
          'month', date);
      case 'd': return field(n >= 2 ? parts.day2 : parts.day, 'day', date);
      default: return token;
    }
  });
  const validDate = (ms) => {
    if (typeof ms !== 'number' || !Number.isFinite(ms)) return null;
    const date = new Date(ms);
    return Number.isNaN(date.getTime()) ? null : date;
  };
  return {
    localeTag,
    validDate,
    formatDate: (ms) => {
      const date = validDate(ms);
      if (!date) return '';
      return pattern ? patternDate(date) : mediumDate.format(date);
    },
    formatDateTime: (ms) => {
      const date = validDate(ms);
      if (!date) return 'Unknown';
      return pattern ? `${patternDate(date)}, ${mediumTime.format(date)}` : mediumDateTime.format(date);
    },
  };
};

export { formatDuration, formatSize, makeDates };
