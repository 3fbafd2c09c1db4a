ÏRÉoœqÅ(NwLÓêY]æÂýcJiF¹I„@þç Õ]LÛÀAåƒ!vÅM‡©)KïÊlæw
Êö­È